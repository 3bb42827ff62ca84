// The console backend (see console_toolkit.hpp).
#include "app/toolkit/console/console_toolkit.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/toolkit/properties.hpp"
#include "kvlib/core/console.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/text.hpp"

namespace kv::toolkit {

// Answers toolkit calls with console lines and a list of window definitions, windows_, in which
// names are found without regard to case. A window must be defined before activate_window or
// do_method names it, as both report an unknown name as an error. Controls are handed to
// register_control and not kept here. No event loop runs: activate_window calls the init actions
// one after another and returns to its caller.
const WindowDefinition* ConsoleToolkit::find_window(std::string_view name) const {
    for (const auto& w : windows_)
        if (kv::core::equal_nocase(w.name, name)) return &w;
    return nullptr;
}

bool ConsoleToolkit::is_window_defined(std::string_view name) {
    return find_window(name) != nullptr;
}

void ConsoleToolkit::define_window(const WindowDefinition& def) {
    // No check for duplicates: with two windows of one name, find_window keeps returning the
    // first.
    windows_.push_back(def);
    register_control(std::string(kind::Window), def.name);
}

void ConsoleToolkit::define_text_box(const TextBoxDefinition& def) {
    register_control(std::string(kind::TextBox), def.name);
}

void ConsoleToolkit::define_owner_button(const ButtonDefinition& def) {
    register_control(std::string(kind::Button), def.name);
}

void ConsoleToolkit::define_label(const LabelDefinition& def) {
    register_control(std::string(kind::Label), def.name);
}

void ConsoleToolkit::define_timer(const TimerDefinition& def) {
    register_control(std::string(kind::Timer), def.name);
}

void ConsoleToolkit::activate_window(const std::vector<std::string>& names, bool) {
    for (const auto& name : names) {
        const WindowDefinition* w = find_window(name);
        // Lookup and init action share one loop, so the windows named before an unknown one have
        // already run their actions.
        if (!w) {
            no_window_error("_ACTIVATEWINDOW", name);
            return;
        }
        // A copy: the action may define more windows.
        const Value init = w->init_action;
        if (init.is_callable()) kv::core::call_value(init, {});
    }
}

void ConsoleToolkit::do_method(std::string_view window, std::string_view method) {
    const WindowDefinition* w = find_window(window);
    if (!w) {
        no_window_error("DOMETHOD", window);
        return;
    }
    if (kv::core::equal_nocase(method, "Center")) return;  // nothing to place on a console
    if (!kv::core::equal_nocase(method, "Release")) {
        no_method_error(window, method);
        return;
    }
    // Only the main window's release ends the program, and then as every
    // ending does: tables closed first.
    if (w->main_window) release_program(0);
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
    // The text can only shrink, so its own size is enough to reserve. "a\r\nb" becomes "a\nb",
    // while a carriage return without a line feed after it is kept.
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) shown += text[i];
    // Standard output is buffered apart from standard error; flushing it first keeps earlier lines
    // above the stop text on a shared terminal.
    std::fflush(stdout);
    // The title is a view and need not end in a null character, hence the explicit lengths.
    std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(title.size()), title.data(),
                 static_cast<int>(shown.size()), shown.data());
    std::fflush(stderr);
}

void ConsoleToolkit::shell_about(std::string_view title, std::string_view text) {
    kv::core::console().line(std::string(title) + ": " + std::string(text));
}

}  // namespace kv::toolkit
