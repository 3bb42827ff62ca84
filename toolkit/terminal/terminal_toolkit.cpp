// The terminal backend (see terminal_toolkit.hpp): the terminal taken and
// given back, the loop that waits for keys, clicks, signals and ticks, and
// the drawing of the model into a cell grid written as differences.
#include "toolkit/terminal/terminal_toolkit.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "kvlib/core/ending.hpp"
#include "kvlib/core/text.hpp"
#include "toolkit/properties.hpp"

namespace kv::toolkit {

namespace {

// The keys as the terminal sends them.
namespace key {
constexpr std::string_view Tab = "\t", ShiftTab = "\x1b[Z", Enter = "\r", LineFeed = "\n",
                           Space = " ", Backspace = "\x7f", CtrlH = "\x08", Delete = "\x1b[3~",
                           Esc = "\x1b", CtrlL = "\x0c", F10 = "\x1b[21~",
                           AltF =
                               "\x1b"
                               "f",
                           AltShiftF =
                               "\x1b"
                               "F";
bool any(std::string_view k, std::initializer_list<std::string_view> of) {
    return std::find(of.begin(), of.end(), k) != of.end();
}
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
bool menu(std::string_view k) {
    return k == F10 || k == AltF || k == AltShiftF;
}
}  // namespace key

// Cell attributes and the escapes that set them.
enum Attr { Plain, Bold, Reverse, Field, FieldDisabled, Dim };
const char* const kAttrEscape[] = {"\x1b[0m",       "\x1b[0;1m",     "\x1b[0;7m",
                                   "\x1b[0;30;47m", "\x1b[0;90;47m", "\x1b[0;2m"};

// The process's own: the terminal as it was, and the pipe the signal
// handler writes to (a signal is one byte, its number).
struct TerminalState {
    bool saved = false;
    termios original{};
    int signal_pipe[2] = {-1, -1};
};
TerminalState& state() {
    static auto* s = new TerminalState;
    return *s;
}

void on_signal(int sig) {
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    if (state().signal_pipe[1] >= 0) (void)!::write(state().signal_pipe[1], &byte, 1);
    errno = saved_errno;
}

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};

// The length of the first key in the bytes, or 0 when it is not complete.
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

// Lines of a box text: CR LF and LF break lines, long lines wrap at blanks.
std::vector<std::string> box_lines(std::string_view text, std::size_t width) {
    std::vector<std::string> out;
    std::string line;
    auto flush = [&] {
        while (line.size() > width) {
            std::size_t cut = line.rfind(' ', width);
            if (cut == std::string::npos || cut == 0) cut = width;
            out.push_back(line.substr(0, cut));
            line.erase(0, cut + (line[cut] == ' ' ? 1 : 0));
        }
        out.push_back(line);
        line.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') {
            flush();
            continue;
        }
        line += text[i];
    }
    flush();
    while (out.size() > 1 && out.back().empty()) out.pop_back();
    return out;
}

}  // namespace

TerminalToolkit::Cell TerminalToolkit::Cell::of(std::string_view g, int attr) {
    Cell c;
    c.glyph = {0, 0, 0, 0};
    std::copy_n(g.begin(), std::min<std::size_t>(g.size(), 4), c.glyph.begin());
    c.attr = attr;
    return c;
}

TerminalToolkit::Cell* TerminalToolkit::Screen::at(int row, int col) {
    if (row < 0 || col < 0 || row >= rows || col >= cols) return nullptr;
    return &cells[static_cast<std::size_t>(row * cols + col)];
}

TerminalToolkit::TerminalToolkit() = default;

TerminalToolkit::~TerminalToolkit() {
    if (open_) {
        kv::core::remove_cleanup(cleanup_);
        restore_terminal();
    }
}

void TerminalToolkit::write_out(std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void TerminalToolkit::open_terminal() {
    if (open_) return;
    open_ = true;
    TerminalState& s = state();
    if (s.signal_pipe[0] < 0 && ::pipe2(s.signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        s.signal_pipe[0] = s.signal_pipe[1] = -1;
    for (int sig : kHandledSignals) {
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    if (::tcgetattr(STDIN_FILENO, &s.original) == 0) {
        s.saved = true;
        termios raw = s.original;
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | INLCR | IGNCR);
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl+C
        raw.c_cc[VSUSP] = _POSIX_VDISABLE;  // Ctrl+Z would stop it with the terminal taken
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    }
    // Alternate screen, no cursor until a field has the focus, mouse clicks
    // reported in the extended form.
    write_out("\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?1006h\x1b[0m\x1b[2J");
    full_redraw_ = true;
    cleanup_ = kv::core::add_cleanup("restore the terminal", [this] { restore_terminal(); });
}

void TerminalToolkit::restore_terminal() {
    if (!open_) return;
    open_ = false;
    write_out("\x1b[?1006l\x1b[?1000l\x1b[0m\x1b[?25h\x1b[?1049l");
    TerminalState& s = state();
    if (s.saved) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &s.original);
    for (int sig : kHandledSignals) std::signal(sig, SIG_DFL);
}

// --- The loop --------------------------------------------------------------

void TerminalToolkit::wait_for_input(Clock::time_point until) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {state().signal_pipe[0], POLLIN, 0}};
    int timeout = -1;
    if (until != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout) <= 0) return;
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
        unsigned char sigs[16];
        const ssize_t n = ::read(fds[1].fd, sigs, sizeof sigs);
        for (ssize_t i = 0; i < n; ++i) {
            if (sigs[i] == SIGWINCH)
                full_redraw_ = true;
            else
                kv::core::end_program(128 + sigs[i]);
        }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            kv::core::end_program(128 + SIGHUP);  // the terminal went away
        if (n > 0) input_.append(buf, static_cast<std::size_t>(n));
    }
}

void TerminalToolkit::turn(bool block) {
    draw();
    wait_for_input(block ? next_due() : Clock::now());
    // A lone Esc is a key only when nothing follows it at once.
    if (input_ == key::Esc) wait_for_input(Clock::now() + std::chrono::milliseconds(30));
    handle_input();
    run_due_timers();
}

void TerminalToolkit::message_loop() {
    open_terminal();
    while (!ending()) turn(true);
}

void TerminalToolkit::process_pending() {
    if (open_) turn(false);
}

TerminalToolkit::Clock::time_point TerminalToolkit::next_due() const {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [timer, due] : due_) next = std::min(next, due);
    return next;
}

void TerminalToolkit::run_due_timers() {
    std::vector<Control*> due;
    const Clock::time_point now = Clock::now();
    for (auto& w : model())
        for (auto& c : w.controls) {
            auto it = due_.find(&c);
            if (it == due_.end() || it->second > now) continue;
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
        due_[&t] = Clock::now() + std::chrono::milliseconds(timer_period_ms(t.interval_ms));
    else
        due_.erase(&t);
}

// --- Input -----------------------------------------------------------------

void TerminalToolkit::handle_input() {
    while (!input_.empty() && !ending()) {
        std::size_t n = key_length(input_);
        if (n == 0) {
            if (input_ != key::Esc) return;  // the rest of the key is on its way
            n = 1;
        }
        const std::string k = input_.substr(0, n);
        input_.erase(0, n);
        dirty_ = true;
        if (k.size() > 3 && k.compare(0, 3, "\x1b[<") == 0) {
            // A mouse report: ESC [ < button ; column ; row M (m: released).
            int button = 0, col = 0, row = 0;
            char kind = 0;
            if (std::sscanf(k.c_str() + 3, "%d;%d;%d%c", &button, &col, &row, &kind) == 4 &&
                kind == 'M' && (button & ~4 & ~8 & ~16) == 0)
                handle_click(row - 1, col - 1);
            if (!boxes_.empty() && boxes_.back()->answer >= 0) return;
            continue;
        }
        handle_key(k);
        // The keys after the one that closed a box belong to the loop under it.
        if (!boxes_.empty() && boxes_.back()->answer >= 0) return;
    }
}

std::vector<Control*> TerminalToolkit::focusable() {
    std::vector<std::pair<Place, Control*>> found;
    Window* w = main_shown();
    if (!w) return {};
    for (auto& c : w->controls)
        if ((c.kind == kind::TextBox || c.kind == kind::Button) && c.enabled)
            found.emplace_back(place_of(*w, c), &c);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.row != b.first.row ? a.first.row < b.first.row : a.first.col < b.first.col;
    });
    std::vector<Control*> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

void TerminalToolkit::move_focus(int step) {
    const std::vector<Control*> order = focusable();
    if (order.empty()) return;
    auto it = std::find(order.begin(), order.end(), focus_);
    int at = it == order.end() ? (step > 0 ? -1 : 0) : static_cast<int>(it - order.begin());
    const int n = static_cast<int>(order.size());
    focus_ = order[static_cast<std::size_t>(((at + step) % n + n) % n)];
}

void TerminalToolkit::press(Control& c) {
    if (c.enabled) run(c.action);
}

void TerminalToolkit::edit(Control& c, std::string_view k) {
    std::size_t& at = cursor_[&c];
    at = std::min(at, c.text.size());
    if (key::left(k)) {
        if (at > 0) --at;
        return;
    }
    if (key::right(k)) {
        if (at < c.text.size()) ++at;
        return;
    }
    if (key::home(k)) {
        at = 0;
        return;
    }
    if (key::end(k)) {
        at = c.text.size();
        return;
    }
    TextEdit change;
    if (k == key::Backspace || k == key::CtrlH) {
        if (at == 0) return;
        change = TextEdit{at - 1, 1, {}};
    } else if (k == key::Delete) {
        if (at >= c.text.size()) return;
        change = TextEdit{at, 1, {}};
    } else if (static_cast<unsigned char>(k[0]) >= 0x20 && k[0] != 0x7f && k[0] != '\x1b') {
        change = TextEdit{at, 0, k};
    } else {
        return;
    }
    const std::size_t before = c.text.size();
    if (!user_typed(c, change)) return;
    // The insertion point follows what the box took in.
    at = change.at + (c.text.size() + change.erased - before);
}

void TerminalToolkit::handle_key(std::string_view k) {
    if (!boxes_.empty()) {
        handle_box_key(*boxes_.back(), k);
        return;
    }
    if (menu_open_) {
        handle_menu_key(k);
        return;
    }
    if (k == key::CtrlL) {  // the terminal's habit: draw everything again
        full_redraw_ = true;
        return;
    }
    Window* w = main_shown();
    if (!w) return;
    if (key::menu(k)) {
        if (!w->menu.empty()) {
            menu_open_ = true;
            menu_item_ = 0;
        }
        return;
    }
    if (k == key::Tab || k == key::ShiftTab) {
        move_focus(k == key::Tab ? 1 : -1);
        return;
    }
    if (!focus_ || !focus_->enabled) move_focus(1);
    if (!focus_) return;
    if (focus_->kind == kind::Button) {
        if (key::enter(k) || k == key::Space) press(*focus_);
        return;
    }
    if (!key::enter(k)) edit(*focus_, k);
}

void TerminalToolkit::handle_menu_key(std::string_view k) {
    Window* w = main_shown();
    if (!w || w->menu.empty()) {
        menu_open_ = false;
        return;
    }
    const auto& items = w->menu.front().items;
    const int n = static_cast<int>(items.size());
    if (k == key::Esc || key::menu(k)) {
        menu_open_ = false;
    } else if (key::up(k) && n > 0) {
        menu_item_ = (menu_item_ + n - 1) % n;
    } else if ((key::down(k) || k == key::Tab) && n > 0) {
        menu_item_ = (menu_item_ + 1) % n;
    } else if ((key::enter(k) || k == key::Space) && menu_item_ < n) {
        menu_open_ = false;
        const Value action = items[static_cast<std::size_t>(menu_item_)].action;
        run(action);
    }
}

void TerminalToolkit::handle_box_key(Box& box, std::string_view k) {
    const int n = static_cast<int>(box.buttons.size());
    auto answer_named = [&](char initial) {
        for (int i = 0; i < n; ++i)
            if (kv::core::upper_ascii(box.buttons[static_cast<std::size_t>(i)].substr(0, 1))[0] ==
                initial)
                box.answer = i;
    };
    if (k == key::Tab || key::right(k))
        box.chosen = (box.chosen + 1) % n;
    else if (k == key::ShiftTab || key::left(k))
        box.chosen = (box.chosen + n - 1) % n;
    else if (key::enter(k) || k == key::Space)
        box.answer = box.chosen;
    else if (k == key::Esc)
        box.answer = n - 1;  // No, or the only OK
    else if (k.size() == 1)
        answer_named(kv::core::upper_ascii(k)[0]);
}

void TerminalToolkit::handle_click(int row, int col) {
    if (!boxes_.empty()) {
        Box& box = *boxes_.back();
        for (std::size_t i = 0; i < box_buttons_.size(); ++i) {
            const Place& p = box_buttons_[i];
            if (row == p.row && col >= p.col && col < p.col + p.width)
                box.answer = static_cast<int>(i);
        }
        return;
    }
    Window* w = main_shown();
    if (!w) return;
    const int menu_row = frame_row_ + 1;
    if (menu_open_) {
        menu_open_ = false;
        const auto& items = w->menu.front().items;
        const int first = menu_row + 2;
        if (row >= first && row < first + static_cast<int>(items.size()) && col >= frame_col_ + 1 &&
            col < frame_col_ + 24) {
            const Value action = items[static_cast<std::size_t>(row - first)].action;
            run(action);
        }
        return;
    }
    if (row == frame_row_ && w->def.style.system_menu) {
        const int width = w->def.width / kCellWidth + 2;
        if (col >= frame_col_ + width - 5 && col < frame_col_ + width - 2) close_box(*w);
        return;
    }
    if (row == menu_row && !w->menu.empty()) {
        const int caption = static_cast<int>(w->menu.front().caption.size());
        if (col >= frame_col_ + 2 && col < frame_col_ + 4 + caption) {
            menu_open_ = true;
            menu_item_ = 0;
        }
        return;
    }
    for (auto& c : w->controls) {
        if ((c.kind != kind::Button && c.kind != kind::TextBox) || !c.enabled) continue;
        const Place p = place_of(*w, c);
        if (row != p.row || col < p.col || col >= p.col + p.width) continue;
        focus_ = &c;
        if (c.kind == kind::Button)
            press(c);
        else
            cursor_[&c] =
                std::min(c.text.size(), static_cast<std::size_t>(std::max(0, col - p.col - 1)));
        return;
    }
}

Window* TerminalToolkit::main_shown() {
    for (auto& w : model())
        if (w.shown && w.def.main_window) return &w;
    for (auto& w : model())
        if (w.shown) return &w;
    return nullptr;
}

// --- Windows, controls and boxes ---------------------------------------------

void TerminalToolkit::show_window(Window&) {
    open_terminal();
    full_redraw_ = true;
}

void TerminalToolkit::hide_window(Window& w) {
    dirty_ = true;
    for (auto& c : w.controls)
        if (focus_ == &c) focus_ = nullptr;
}

void TerminalToolkit::redraw(Control& c) {
    dirty_ = true;
    if (!c.enabled && focus_ == &c) focus_ = nullptr;
    if (c.kind == kind::TextBox) cursor_[&c] = c.text.size();  // a new text: cursor at its end
}

int TerminalToolkit::box_answer(Box box) {
    open_terminal();
    boxes_.push_back(&box);
    dirty_ = true;
    while (box.answer < 0 && !ending()) turn(true);
    boxes_.pop_back();
    dirty_ = true;
    return box.answer;
}

bool TerminalToolkit::show_box(const BoxRequest& box) {
    std::vector<std::string> buttons = {"OK"};
    if (box.kind == Operation::MsgYesNo) buttons = {"Yes", "No"};
    return box_answer(Box{std::string(box.title), {std::string(box.text)}, buttons}) == 0 &&
           box.kind == Operation::MsgYesNo;
}

// --- Drawing -----------------------------------------------------------------

TerminalToolkit::Place TerminalToolkit::place_of(const Window& w, const Control& c) const {
    const int client_cols = w.def.width / kCellWidth;
    Place p;
    p.row = frame_row_ + 2 + (c.row + c.height / 2) / kCellHeight;
    p.col = frame_col_ + 1 + c.column / kCellWidth;
    p.width = std::max(1, std::min(c.width / kCellWidth, client_cols - c.column / kCellWidth));
    return p;
}

void TerminalToolkit::text(Screen& s, int row, int col, std::string_view t, int attr, int width) {
    if (width < 0) width = static_cast<int>(t.size());
    for (int i = 0; i < width; ++i)
        if (Cell* cell = s.at(row, col + i))
            *cell = Cell::of(i < static_cast<int>(t.size()) ? t.substr(i, 1) : " ", attr);
}

void TerminalToolkit::frame(Screen& s, int row, int col, int height, int width,
                            std::string_view title) {
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            Cell* cell = s.at(row + r, col + c);
            if (!cell) continue;
            const bool top = r == 0, bottom = r == height - 1, left = c == 0,
                       right = c == width - 1;
            const char* g = " ";
            if ((top || bottom) && !left && !right) g = "─";
            if ((left || right) && !top && !bottom) g = "│";
            if (top && left) g = "┌";
            if (top && right) g = "┐";
            if (bottom && left) g = "└";
            if (bottom && right) g = "┘";
            *cell = Cell::of(g, Plain);
        }
    if (title.empty()) return;
    const std::string shown = " " + std::string(title) + " ";
    text(s, row, col + std::max(1, (width - static_cast<int>(shown.size())) / 2), shown, Bold,
         std::min(static_cast<int>(shown.size()), width - 2));
}

void TerminalToolkit::compose_window(Screen& s, Window& w) {
    const int cols = w.def.width / kCellWidth, rows = w.def.height / kCellHeight;
    const int width = cols + 2, height = rows + 3;
    if (w.centred) {
        frame_row_ = std::max(0, (s.rows - height) / 2);
        frame_col_ = std::max(0, (s.cols - width) / 2);
    } else {
        frame_row_ = std::max(0, w.row / kCellHeight);
        frame_col_ = std::max(0, w.column / kCellWidth);
    }
    frame(s, frame_row_, frame_col_, height, width, w.def.title);
    if (w.def.style.system_menu) text(s, frame_row_, frame_col_ + width - 5, "[x]", Plain);
    int at = frame_col_ + 2;
    for (std::size_t i = 0; i < w.menu.size(); ++i) {
        const std::string caption = " " + w.menu[i].caption + " ";
        text(s, frame_row_ + 1, at, caption, menu_open_ && i == 0 ? Reverse : Plain);
        at += static_cast<int>(caption.size());
    }
    for (auto& c : w.controls) {
        if (c.kind == kind::Timer) continue;
        const Place p = place_of(w, c);
        const bool focused = focus_ == &c && boxes_.empty() && !menu_open_;
        if (c.kind == kind::Label) {
            text(s, p.row, p.col, c.text, Plain,
                 std::min(p.width, static_cast<int>(c.text.size())));
        } else if (c.kind == kind::Button) {
            std::string caption =
                c.text.substr(0, static_cast<std::size_t>(std::max(0, p.width - 4)));
            const int pad = std::max(0, p.width - 2 - static_cast<int>(caption.size()));
            const std::string face =
                "[" + std::string(static_cast<std::size_t>(pad / 2), ' ') + caption +
                std::string(static_cast<std::size_t>(pad - pad / 2), ' ') + "]";
            text(s, p.row, p.col, face, focused ? Reverse : c.enabled ? Bold : Dim);
        } else {
            // A field: the text inside a blank cell at either end.
            const std::size_t width = static_cast<std::size_t>(std::max(1, p.width - 2));
            const std::size_t at_char = std::min(cursor_[&c], c.text.size());
            std::size_t scroll = 0;
            if (focused && at_char >= width) scroll = at_char - width + 1;
            if (!focused && c.text.size() > width) scroll = c.text.size() - width;
            std::string shown = c.text.substr(std::min(scroll, c.text.size()), width);
            if (c.numeric && !focused) shown = std::string(width - shown.size(), ' ') + shown;
            const int attr = c.enabled ? Field : FieldDisabled;
            text(s, p.row, p.col, "", attr, p.width);
            text(s, p.row, p.col + 1, shown, attr, static_cast<int>(width));
            if (focused) {
                cursor_row_ = p.row;
                cursor_col_ = p.col + 1 + static_cast<int>(at_char - scroll);
            }
        }
    }
    if (menu_open_) compose_menu(s, w);
}

void TerminalToolkit::compose_menu(Screen& s, Window& w) {
    if (w.menu.empty()) return;
    const auto& items = w.menu.front().items;
    int width = 8;
    for (const auto& i : items) width = std::max(width, static_cast<int>(i.caption.size()) + 4);
    const int row = frame_row_ + 2, col = frame_col_ + 2;
    frame(s, row, col, static_cast<int>(items.size()) + 2, width, "");
    for (std::size_t i = 0; i < items.size(); ++i)
        text(s, row + 1 + static_cast<int>(i), col + 1, " " + items[i].caption,
             static_cast<int>(i) == menu_item_ ? Reverse : Plain, width - 2);
}

void TerminalToolkit::compose_box(Screen& s, const Box& box) {
    const int most = std::max(10, s.cols - 6);
    std::vector<std::string> lines;
    for (const auto& l : box.lines)
        for (auto& part : box_lines(l, static_cast<std::size_t>(most))) lines.push_back(part);
    int buttons_width = 0;
    for (const auto& b : box.buttons) buttons_width += static_cast<int>(b.size()) + 6;
    int inner = std::max(static_cast<int>(box.title.size()) + 4, buttons_width);
    for (const auto& l : lines) inner = std::max(inner, static_cast<int>(l.size()));
    inner = std::min(inner, most) + 2;
    const int width = inner + 2, height = static_cast<int>(lines.size()) + 5;
    const int row = std::max(0, (s.rows - height) / 2), col = std::max(0, (s.cols - width) / 2);
    frame(s, row, col, height, width, box.title);
    for (std::size_t i = 0; i < lines.size(); ++i)
        text(s, row + 2 + static_cast<int>(i), col + 2, lines[i], Plain);
    int at = col + (width - buttons_width) / 2 + 1;
    const int buttons_row = row + height - 2;
    for (std::size_t i = 0; i < box.buttons.size(); ++i) {
        const std::string face = "[ " + box.buttons[i] + " ]";
        text(s, buttons_row, at, face, static_cast<int>(i) == box.chosen ? Reverse : Bold);
        if (&box == boxes_.back())
            box_buttons_.push_back(Place{buttons_row, at, static_cast<int>(face.size())});
        at += static_cast<int>(face.size()) + 2;
    }
}

void TerminalToolkit::compose(Screen& s) {
    cursor_row_ = cursor_col_ = -1;
    if (Window* w = main_shown()) {
        if (!focus_ || !focus_->enabled) {
            const std::vector<Control*> order = focusable();
            focus_ = order.empty() ? nullptr : order.front();
        }
        compose_window(s, *w);
    }
    box_buttons_.clear();
    for (const Box* box : boxes_) compose_box(s, *box);
    if (!boxes_.empty()) cursor_row_ = cursor_col_ = -1;
}

void TerminalToolkit::draw() {
    if (!open_ || (!dirty_ && !full_redraw_)) return;
    dirty_ = false;
    winsize size{};
    int rows = 24, cols = 80;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        rows = size.ws_row, cols = size.ws_col;
    Screen next;
    next.rows = rows, next.cols = cols;
    next.cells.assign(static_cast<std::size_t>(rows * cols), Cell{});
    compose(next);

    std::string out;
    if (full_redraw_ || shown_.rows != rows || shown_.cols != cols) {
        out += "\x1b[0m\x1b[2J";
        shown_ = next;
        shown_.cells.assign(shown_.cells.size(), Cell{});
        full_redraw_ = false;
    }
    int at_row = -1, at_col = -1, attr = -1;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            Cell& want = *next.at(r, c);
            Cell& have = *shown_.at(r, c);
            if (want == have) continue;
            if (r != at_row || c != at_col)
                out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
            if (want.attr != attr) out += kAttrEscape[want.attr], attr = want.attr;
            out.append(want.glyph.data(), strnlen(want.glyph.data(), want.glyph.size()));
            have = want;
            at_row = r, at_col = c + 1;
        }
    // The text cursor: where the focused field wants it, or hidden. Writing
    // cells moves a visible cursor, so it is placed again after them; a
    // hidden one stays hidden.
    const bool moved = cursor_row_ != shown_cursor_row_ || cursor_col_ != shown_cursor_col_;
    if (cursor_row_ >= 0 && (moved || !out.empty()))
        out += "\x1b[" + std::to_string(cursor_row_ + 1) + ";" + std::to_string(cursor_col_ + 1) +
               "H\x1b[?25h";
    else if (cursor_row_ < 0 && moved)
        out += "\x1b[?25l";
    shown_cursor_row_ = cursor_row_, shown_cursor_col_ = cursor_col_;
    if (!out.empty()) write_out(out);
}

}  // namespace kv::toolkit
