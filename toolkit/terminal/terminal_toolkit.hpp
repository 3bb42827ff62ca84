// The terminal backend: the control model drawn in a text terminal with ANSI
// escapes, for a machine without a display. A window is a frame with its
// title in the top border, a close box "[x]" at its right, the menu line
// under it and the client area below; controls sit at their pixel places
// scaled to cells (8 pixels a column, 24 a row: one text line per control).
// Text boxes are fields on a light background, buttons "[ Caption ]", labels
// plain text. Message boxes are centred frames over the window.
//
// Input: Tab and Shift+Tab move the focus (in reading order over the
// enabled text boxes and buttons), Enter or Space presses a button, typing
// edits the focused text box (Left, Right, Home, End, Backspace, Delete),
// Alt+F or F10 opens the menu (Up, Down, Enter, Esc), and mouse clicks reach
// buttons, fields, the menu and the close box where the terminal reports
// them; Ctrl+L draws everything again. Timers run on the monotonic clock.
//
// Output is drawn into a cell grid and only the cells that differ from what
// the terminal already shows are written, so a tick that changes the
// display's digits writes those digits and nothing else.
//
// The terminal is taken (raw mode, alternate screen, mouse reports) when the
// first window or box is shown, and given back by a clean-up step of core's
// one ending, so it is restored on every ending: the window released, a
// runtime error's report, SIGINT, SIGTERM and SIGHUP (these end the program
// with status 128 + the signal's number).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/toolkit.hpp"

namespace kv::toolkit {

class TerminalToolkit : public Toolkit {
  public:
    TerminalToolkit();
    ~TerminalToolkit() override;

    // Pixels a cell stands for.
    static constexpr int kCellWidth = 8, kCellHeight = 24;

  protected:
    bool show_box(const BoxRequest& box) override;
    void process_pending() override;
    void show_window(Window& w) override;
    void hide_window(Window& w) override;
    void redraw(Control& c) override;
    void timer_changed(Control& t) override;
    void message_loop() override;

  private:
    using Clock = std::chrono::steady_clock;

    struct Cell {
        std::array<char, 4> glyph{' ', 0, 0, 0};  // one character, UTF-8
        int attr = 0;
        bool operator==(const Cell&) const = default;
        static Cell of(std::string_view g, int attr);
    };
    struct Screen {
        int rows = 0, cols = 0;
        std::vector<Cell> cells;
        Cell* at(int row, int col);
    };
    // An open message box.
    struct Box {
        std::string title;
        std::vector<std::string> lines;
        std::vector<std::string> buttons;  // "OK", or "Yes" and "No"
        int chosen = 0;                    // the button that has the focus
        int answer = -1;                   // the button pressed, once closed
    };
    // Where a control was drawn, for the mouse.
    struct Place {
        int row = 0, col = 0, width = 0;
    };

    void open_terminal();
    void restore_terminal();
    void write_out(std::string_view bytes) const;

    // The one place the backend waits: until input, a signal or `until`.
    void wait_for_input(Clock::time_point until);
    // One turn of the loop: draw, wait until input or the next tick, handle
    // what came. `block` false: do not wait (pending messages only).
    void turn(bool block);
    void run_due_timers();
    Clock::time_point next_due() const;
    int box_answer(Box box);

    void handle_input();
    void handle_key(std::string_view key);
    void handle_click(int row, int col);
    void handle_box_key(Box& box, std::string_view key);
    void handle_menu_key(std::string_view key);
    void edit(Control& c, std::string_view key);
    void press(Control& c);
    void move_focus(int step);
    std::vector<Control*> focusable();
    Window* main_shown();

    void draw();
    void compose(Screen& s);
    void compose_window(Screen& s, Window& w);
    void compose_box(Screen& s, const Box& box);
    void compose_menu(Screen& s, Window& w);
    Place place_of(const Window& w, const Control& c) const;
    void frame(Screen& s, int row, int col, int height, int width, std::string_view title);
    void text(Screen& s, int row, int col, std::string_view t, int attr, int width = -1);

    bool open_ = false;
    Screen shown_;  // what the terminal shows
    bool full_redraw_ = true;
    bool dirty_ = true;                      // the model or the input changed what is to be drawn
    int frame_row_ = 0, frame_col_ = 0;      // the main window's frame
    int cursor_row_ = -1, cursor_col_ = -1;  // the text cursor wanted
    int shown_cursor_row_ = -2, shown_cursor_col_ = -2;  // and as last written
    Control* focus_ = nullptr;
    std::map<const Control*, std::size_t> cursor_;  // insertion point of each text box
    std::map<const Control*, Clock::time_point> due_;
    std::vector<Place> box_buttons_;  // the buttons of the innermost box, as drawn
    std::vector<Box*> boxes_;         // open boxes, innermost last
    bool menu_open_ = false;
    int menu_item_ = 0;
    std::string input_;  // bytes read and not yet handled
    std::uint64_t cleanup_ = 0;
};

}  // namespace kv::toolkit
