// The terminal backend (see terminal_toolkit.hpp): the loop that waits for
// keys, clicks, signals and ticks and hands them to the input, the drawing
// of the shown window and the open boxes, and the interface's hooks.
#include "toolkit/terminal/terminal_toolkit.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "toolkit/properties.hpp"
#include "toolkit/terminal/input.hpp"
#include "toolkit/terminal/keys.hpp"
#include "toolkit/terminal/screen.hpp"
#include "toolkit/terminal/tty.hpp"

namespace kv::toolkit {

using terminal::Box;
using terminal::Tty;
using Clock = Tty::Clock;

struct TerminalToolkit::Parts {
    explicit Parts(Toolkit& tk) : input(tk) {}

    Tty tty;
    terminal::Input input;
    terminal::Screen shown;   // what the terminal shows
    terminal::Drawn drawn;    // where the last drawing put things
    bool full_redraw = true;  // the terminal's contents are unknown: clear and draw all
    bool dirty = true;        // the model or the input changed what is to be drawn
    bool too_small = false;   // the terminal cannot hold the window: only the size shows
    int shown_cursor_row = -2, shown_cursor_col = -2;  // the text cursor as last written
    std::vector<Box*> boxes;                           // open boxes, innermost last
    std::map<const Control*, Clock::time_point> due;   // each running timer's next tick
    std::string pending;                               // bytes read and not yet handled

    Clock::time_point next_due() const {
        Clock::time_point next = Clock::time_point::max();
        for (const auto& [timer, at] : due) next = std::min(next, at);
        return next;
    }
};

TerminalToolkit::TerminalToolkit() : parts_(std::make_unique<Parts>(*this)) {}

TerminalToolkit::~TerminalToolkit() = default;

void TerminalToolkit::open_terminal() {
    if (parts_->tty.open()) parts_->full_redraw = true;
}

// --- The loop --------------------------------------------------------------

void TerminalToolkit::turn(bool block) {
    Parts& p = *parts_;
    draw();
    if (p.tty.wait(block ? p.next_due() : Clock::now(), p.pending)) p.full_redraw = true;
    // A lone Esc is a key only when nothing follows it at once.
    if (p.pending == terminal::keys::Esc &&
        p.tty.wait(Clock::now() + std::chrono::milliseconds(30), p.pending))
        p.full_redraw = true;
    handle_input();
    run_due_timers();
}

void TerminalToolkit::message_loop() {
    // Opened here as well, so the loop has its keyboard and signals even if no window was shown
    // before it.
    open_terminal();
    while (!ending()) turn(true);
}

void TerminalToolkit::process_pending() {
    if (parts_->tty.is_open()) turn(false);
}

void TerminalToolkit::run_due_timers() {
    std::vector<Control*> due;
    const Clock::time_point now = Clock::now();
    for (auto& w : model())
        for (auto& c : w.controls) {
            auto it = parts_->due.find(&c);
            if (it == parts_->due.end() || it->second > now) continue;
            const auto period = std::chrono::milliseconds(timer_period_ms(c.interval_ms));
            it->second += period;
            if (it->second <= now) it->second = now + period;  // a tick missed is dropped
            due.push_back(&c);
        }
    for (Control* c : due)
        if (c->running) run(c->action);
}

void TerminalToolkit::timer_changed(Control& t) {
    if (t.running)
        parts_->due[&t] = Clock::now() + std::chrono::milliseconds(timer_period_ms(t.interval_ms));
    else
        parts_->due.erase(&t);
}

// --- Input -----------------------------------------------------------------

void TerminalToolkit::handle_input() {
    Parts& p = *parts_;
    while (!p.pending.empty() && !ending()) {
        std::size_t n = terminal::keys::key_length(p.pending);
        if (n == 0) {
            if (p.pending != terminal::keys::Esc) return;  // the rest of the key is on its way
            n = 1;
        }
        const std::string k = p.pending.substr(0, n);
        p.pending.erase(0, n);
        p.dirty = true;
        // A window that is not shown takes no keys or clicks.
        if (p.too_small) continue;
        if (terminal::keys::is_mouse_report(k)) {
            if (auto press = terminal::keys::mouse_press(k)) {
                if (!p.boxes.empty())
                    p.input.box_click(*p.boxes.back(), p.drawn, press->row, press->col);
                else
                    p.input.click(main_shown(), p.drawn, press->row, press->col);
            }
        } else {
            handle_key(k);
        }
        // The keys after the one that closed a box belong to the loop under it.
        if (!p.boxes.empty() && p.boxes.back()->answer >= 0) return;
    }
}

void TerminalToolkit::handle_key(std::string_view k) {
    Parts& p = *parts_;
    if (!p.boxes.empty()) {
        p.input.box_key(*p.boxes.back(), k);
        return;
    }
    if (!p.input.menu_open() && k == terminal::keys::CtrlL) {
        p.full_redraw = true;  // the terminal's habit: draw everything again
        return;
    }
    p.input.key(main_shown(), p.drawn, k);
}

Window* TerminalToolkit::main_shown() {
    // One window is drawn and takes input at a time: the main window if it is shown, otherwise the
    // first shown in the model. The others wait until it is hidden.
    for (auto& w : model())
        if (w.shown && w.def.main_window) return &w;
    for (auto& w : model())
        if (w.shown) return &w;
    return nullptr;
}

// --- Windows, controls and boxes ---------------------------------------------

void TerminalToolkit::show_window(Window&) {
    open_terminal();
    parts_->full_redraw = true;
}

void TerminalToolkit::hide_window(Window& w) {
    parts_->dirty = true;
    parts_->input.window_hidden(w);
}

void TerminalToolkit::redraw(Control& c) {
    parts_->dirty = true;
    parts_->input.control_changed(c);
}

bool TerminalToolkit::show_box(const BoxRequest& request) {
    const bool yes_no = request.kind == Operation::MsgYesNo;
    Box box{std::string(request.title), {std::string(request.text)}, {"OK"}};
    if (yes_no) box.buttons = {"Yes", "No"};
    open_terminal();
    Parts& p = *parts_;
    p.boxes.push_back(&box);
    p.dirty = true;
    while (box.answer < 0 && !ending()) turn(true);
    p.boxes.pop_back();
    p.dirty = true;
    return yes_no && box.answer == 0;
}

// --- Drawing -----------------------------------------------------------------

void TerminalToolkit::draw() {
    Parts& p = *parts_;
    if (!p.tty.is_open() || (!p.dirty && !p.full_redraw)) return;
    p.dirty = false;
    const Tty::Size size = p.tty.size();
    terminal::Screen next;
    Window* shown = main_shown();
    const terminal::Needed needed = shown ? terminal::window_needs(*shown) : terminal::Needed{};
    p.too_small = size.rows < needed.rows || size.cols < needed.cols;
    if (p.too_small) {
        // Nothing of the window until it fits: no part of it to click.
        next = terminal::Screen(size.rows, size.cols);
        p.drawn = terminal::Drawn{};
        terminal::draw_too_small(next, needed);
    }
    for (int attempt = 0; attempt < 2 && !p.too_small; ++attempt) {
        next = terminal::Screen(size.rows, size.cols);
        p.drawn = terminal::Drawn{};
        Window* w = main_shown();
        if (w) {
            terminal::View view = p.input.view();
            if (!p.boxes.empty()) view.focus = nullptr;  // the box has the keys
            terminal::draw_window(next, *w, view, p.drawn);
        }
        for (const Box* box : p.boxes)
            terminal::draw_box(next, *box, box == p.boxes.back() ? &p.drawn.box_buttons : nullptr);
        // The focus goes where the window was drawn; once it moves, the
        // window is drawn again to show it.
        if (!w || !p.input.settle_focus(p.drawn)) break;
    }

    std::string out;
    if (p.full_redraw || p.shown.rows() != size.rows || p.shown.cols() != size.cols) {
        out += "\x1b[0m\x1b[2J";
        p.shown = terminal::Screen(size.rows, size.cols);
        p.full_redraw = false;
    }
    out += next.changes_from(p.shown);
    // The text cursor: where the focused field wants it, or hidden. Writing
    // cells moves a visible cursor, so it is placed again after them; a
    // hidden one stays hidden.
    const int row = p.drawn.cursor_row, col = p.drawn.cursor_col;
    const bool moved = row != p.shown_cursor_row || col != p.shown_cursor_col;
    if (row >= 0 && (moved || !out.empty()))
        out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H\x1b[?25h";
    else if (row < 0 && moved)
        out += "\x1b[?25l";
    p.shown_cursor_row = row, p.shown_cursor_col = col;
    if (!out.empty()) p.tty.write(out);
}

}  // namespace kv::toolkit
