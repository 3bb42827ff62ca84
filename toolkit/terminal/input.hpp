// What the keys and the mouse do to the window in the terminal. Tab and
// Shift+Tab move the focus (in reading order over the enabled text boxes and
// buttons), Enter or Space presses a button, typing edits the focused text
// box (Left, Right, Home, End, Backspace, Delete) under the interface's
// typing rule, Alt+F or F10 opens the menu (Up, Down, Enter, Esc), a box
// takes Tab, the arrows, Enter, Esc and its buttons' initials. Clicks are
// tested against where things were last drawn (Drawn), never against a
// layout worked out again.
#pragma once

#include <cstddef>
#include <map>
#include <string_view>
#include <vector>

#include "toolkit/terminal/screen.hpp"
#include "toolkit/toolkit.hpp"

namespace kv::toolkit::terminal {

class Input {
  public:
    explicit Input(Toolkit& tk) : tk_(tk) {}

    // What the drawing shows of the input.
    View view() const { return View{focus_, &cursor_, menu_open_, menu_item_}; }
    bool menu_open() const { return menu_open_; }

    // A key or a click on the window `w` (nullptr: none is shown), drawn as
    // `drawn` says.
    void key(Window* w, const Drawn& drawn, std::string_view k);
    void click(Window* w, const Drawn& drawn, int row, int col);
    // A key or a click while `box` is the innermost box open.
    void box_key(Box& box, std::string_view k);
    void box_click(Box& box, const Drawn& drawn, int row, int col);

    // Gives the focus to the first field in reading order when none has it
    // or the one that had it is disabled. True when the focus moved.
    bool settle_focus(const Drawn& drawn);
    // The model changed: a released window's controls lose the focus; a
    // disabled control loses it too, and a text box given a new text has its
    // insertion point at the end.
    void window_hidden(const Window& w);
    void control_changed(const Control& c);

  private:
    void menu_key(Window& w, std::string_view k);
    void open_menu(const Window& w);
    std::vector<Control*> focus_order(const Drawn& drawn) const;
    void move_focus(const Drawn& drawn, int step);
    void edit(Control& c, std::string_view k);
    void press(Control& c);

    Toolkit& tk_;
    Control* focus_ = nullptr;
    std::map<const Control*, std::size_t> cursor_;  // insertion point of each text box
    bool menu_open_ = false;
    int menu_item_ = 0;
};

}  // namespace kv::toolkit::terminal
