// The console backend (see console_toolkit.hpp).
#include "app/toolkit/console/console_toolkit.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvlib/core/console.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/text.hpp"

namespace kv::toolkit {

bool ConsoleToolkit::is_window_defined(std::string_view name) {
    for (const auto& w : windows_)
        if (kv::core::equal_nocase(w.name, name)) return true;
    return false;
}

void ConsoleToolkit::define_window(const WindowSpec& spec) {
    windows_.push_back(spec);
    controls_.push_back(RegistryEntry{"WINDOW", spec.name});
}

void ConsoleToolkit::define_text_box(const TextBoxSpec& spec) {
    controls_.push_back(RegistryEntry{"TEXTBOX", spec.name});
}

void ConsoleToolkit::define_owner_button(const ButtonSpec& spec) {
    controls_.push_back(RegistryEntry{"BUTTON", spec.name});
}

void ConsoleToolkit::define_label(const LabelSpec& spec) {
    controls_.push_back(RegistryEntry{"LABEL", spec.name});
}

void ConsoleToolkit::define_timer(const TimerSpec& spec) {
    controls_.push_back(RegistryEntry{"TIMER", spec.name});
}

void ConsoleToolkit::activate_window(const std::vector<std::string>& names, bool) {
    for (const auto& name : names)
        for (const auto& w : windows_)
            if (kv::core::equal_nocase(w.name, name) && w.init_action.is_callable())
                kv::core::call_value(w.init_action, {});
}

void ConsoleToolkit::do_method(std::string_view, std::string_view method) {
    if (kv::core::equal_nocase(method, "Release")) std::exit(0);
}

void ConsoleToolkit::msg_box(std::string_view text, std::string_view title) {
    kv::core::console().line(std::string(title) + ": " + std::string(text));
}

bool ConsoleToolkit::msg_yes_no(std::string_view text, std::string_view title, bool) {
    kv::core::console().line(std::string(title) + ": " + std::string(text) + " (Yes)");
    return true;
}

void ConsoleToolkit::msg_stop(std::string_view text, std::string_view title, bool) {
    // Box texts break lines with CR LF; a terminal wants plain line feeds.
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) shown += text[i];
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(title.size()), title.data(),
                 static_cast<int>(shown.size()), shown.data());
    std::fflush(stderr);
}

void ConsoleToolkit::shell_about(std::string_view title, std::string_view text) {
    kv::core::console().line(std::string(title) + ": " + std::string(text));
}

}  // namespace kv::toolkit
