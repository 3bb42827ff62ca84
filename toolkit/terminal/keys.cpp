// Keys and mouse reports as a terminal sends them (see keys.hpp).
#include "toolkit/terminal/keys.hpp"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace kv::toolkit::terminal::keys {

namespace {
bool any(std::string_view k, std::initializer_list<std::string_view> of) {
    return std::find(of.begin(), of.end(), k) != of.end();
}
}  // namespace

bool left(std::string_view k) {
    return any(k, {"\x1b[D", "\x1bOD"});
}
bool right(std::string_view k) {
    return any(k, {"\x1b[C", "\x1bOC"});
}
bool up(std::string_view k) {
    return any(k, {"\x1b[A", "\x1bOA"});
}
bool down(std::string_view k) {
    return any(k, {"\x1b[B", "\x1bOB"});
}
bool home(std::string_view k) {
    return any(k, {"\x1b[H", "\x1bOH", "\x1b[1~", "\x1b[7~"});
}
bool end(std::string_view k) {
    return any(k, {"\x1b[F", "\x1bOF", "\x1b[4~", "\x1b[8~"});
}
bool enter(std::string_view k) {
    return k == Enter || k == LineFeed;
}
bool opens_menu(std::string_view k) {
    return any(k, {F10,
                   "\x1b"
                   "f",
                   "\x1b"
                   "F"});  // F10, Alt+F, Alt+Shift+F
}
bool erases_before(std::string_view k) {
    return k == Backspace || k == CtrlH;
}
bool printable(std::string_view k) {
    return !k.empty() && static_cast<unsigned char>(k[0]) >= 0x20 && k[0] != 0x7f && k[0] != '\x1b';
}

std::size_t key_length(std::string_view in) {
    if (in.empty()) return 0;
    const unsigned char c = static_cast<unsigned char>(in[0]);
    if (c == 0x1b) {
        if (in.size() == 1) return 0;
        if (in[1] == '[') {
            for (std::size_t i = 2; i < in.size(); ++i)
                if (in[i] >= 0x40 && in[i] <= 0x7e && !(i == 2 && in[i] == '<')) return i + 1;
            return 0;
        }
        if (in[1] == 'O') return in.size() >= 3 ? 3 : 0;
        return 2;  // Alt and a key
    }
    std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;  // a UTF-8 character
    return in.size() >= n ? n : 0;
}

bool is_mouse_report(std::string_view k) {
    return k.size() > 3 && k.substr(0, 3) == "\x1b[<";
}

std::optional<Press> mouse_press(std::string_view report) {
    if (!is_mouse_report(report)) return std::nullopt;
    const std::string fields(report.substr(3));
    int button = 0, col = 0, row = 0;
    char kind = 0;
    // Shift, Alt and Ctrl (4, 8, 16) may be held; any other bit is another
    // button, a drag or the wheel.
    if (std::sscanf(fields.c_str(), "%d;%d;%d%c", &button, &col, &row, &kind) == 4 && kind == 'M' &&
        (button & ~4 & ~8 & ~16) == 0)
        return Press{row - 1, col - 1};
    return std::nullopt;
}

}  // namespace kv::toolkit::terminal::keys
