// Keys and mouse reports as a terminal sends them: the bytes of each key the
// terminal backend handles, where one key ends in the bytes read, and a
// mouse press decoded from its report. Bytes in, meanings out; nothing here
// knows the window.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kv::toolkit::terminal::keys {

inline constexpr std::string_view Tab = "\t", ShiftTab = "\x1b[Z", Enter = "\r", LineFeed = "\n",
                                  Space = " ", Backspace = "\x7f", CtrlH = "\x08",
                                  Delete = "\x1b[3~", Esc = "\x1b", CtrlL = "\x0c",
                                  F10 = "\x1b[21~";

bool left(std::string_view k);
bool right(std::string_view k);
bool up(std::string_view k);
bool down(std::string_view k);
bool home(std::string_view k);
bool end(std::string_view k);
bool enter(std::string_view k);          // Enter or a line feed
bool opens_menu(std::string_view k);     // Alt+F or F10
bool erases_before(std::string_view k);  // Backspace or Ctrl+H
// A key that types itself: a printable character (UTF-8).
bool printable(std::string_view k);

// The length of the first key in the bytes, or 0 when it is not complete.
std::size_t key_length(std::string_view in);

// Where a mouse button was pressed: 0-based row and column.
struct Press {
    int row = 0, col = 0;
};
// A mouse report (ESC [ < button ; column ; row M, m when released).
bool is_mouse_report(std::string_view k);
// The press a report tells of: a plain button press, not a release, a
// drag or the wheel.
std::optional<Press> mouse_press(std::string_view report);

}  // namespace kv::toolkit::terminal::keys
