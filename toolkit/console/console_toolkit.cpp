// The console backend (see console_toolkit.hpp).
#include "toolkit/console/console_toolkit.hpp"

#include <cstdio>
#include <string>

#include "kvlib/core/console.hpp"
#include "kvlib/core/text.hpp"

namespace kv::toolkit {

namespace {

// The stop box on standard error, where a report belongs.
void write_stop_box(std::string_view title, std::string_view text) {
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

}  // namespace

bool ConsoleToolkit::show_box(const BoxRequest& box) {
    const std::string line = std::string(box.title) + ": " + std::string(box.text);
    switch (box.kind) {
        case Operation::MsgStop: write_stop_box(box.title, box.text); return false;
        case Operation::MsgYesNo: kv::core::console().line(line + " (Yes)"); return true;
        default: kv::core::console().line(line); return false;
    }
}

}  // namespace kv::toolkit
