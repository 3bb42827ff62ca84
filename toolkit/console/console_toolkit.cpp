// The console backend (see console_toolkit.hpp).
#include "toolkit/console/console_toolkit.hpp"

#include <cstdio>
#include <string>

#include "kvlib/core/console.hpp"
#include "kvlib/core/text.hpp"

namespace kv::toolkit {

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
    // The report quotes the script (its texts, its names): no byte of it may
    // reach the terminal as a control.
    shown = kv::core::visible_text(shown);
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n%.*s\n", static_cast<int>(title.size()), title.data(),
                 static_cast<int>(shown.size()), shown.data());
    std::fflush(stderr);
}

void ConsoleToolkit::shell_about(std::string_view title, std::string_view text) {
    kv::core::console().line(std::string(title) + ": " + std::string(text));
}

}  // namespace kv::toolkit
