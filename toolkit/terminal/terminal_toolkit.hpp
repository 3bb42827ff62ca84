// The terminal backend: the control model drawn in a text terminal with ANSI
// escapes, for a machine without a display. The window, its menu and the
// message boxes are drawn into a cell grid, and only the cells that differ
// from what the terminal already shows are written, so a tick that changes
// the display's digits writes those digits and nothing else. Keys and mouse
// clicks reach buttons, fields, the menu and the close box where the
// terminal reports them; Ctrl+L draws everything again. Timers run on the
// monotonic clock.
//
// Its parts, each in a file of its own: tty (the terminal taken and given
// back, the one wait), keys (key and mouse decoding), screen (the cell grid,
// the layout and the record of where things were drawn) and input (focus,
// menu and box input). This file's class is the loop that joins them and
// the interface's hooks.
//
// The terminal is taken (raw mode, alternate screen, mouse reports) when the
// first window or box is shown, and given back by a clean-up step of core's
// one ending, so it is restored on every ending: the window released, a
// runtime error's report, SIGINT, SIGTERM and SIGHUP (these end the program
// with status 128 + the signal's number).
#pragma once

#include <memory>

#include "toolkit/toolkit.hpp"

namespace kv::toolkit {

class TerminalToolkit : public Toolkit {
  public:
    TerminalToolkit();
    ~TerminalToolkit() override;

  protected:
    bool show_box(const BoxRequest& box) override;
    void process_pending() override;
    void show_window(Window& w) override;
    void hide_window(Window& w) override;
    void redraw(Control& c) override;
    void timer_changed(Control& t) override;
    void message_loop() override;

  private:
    struct Parts;  // the terminal, the picture, the input and the timers

    void open_terminal();
    // One turn of the loop: draw, wait until input or the next tick, handle
    // what came. `block` false: do not wait (pending messages only).
    void turn(bool block);
    void run_due_timers();
    void handle_input();
    void handle_key(std::string_view key);
    void draw();
    Window* main_shown();

    std::unique_ptr<Parts> parts_;
};

}  // namespace kv::toolkit
