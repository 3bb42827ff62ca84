// The full-screen view in a terminal (see view.hpp).
#include "tools/kvwatch/view.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/kvwatch/output.hpp"

namespace kv::kvwatch {

namespace {

// The terminal as it was, put back by restore() whatever way the view
// ends: its destructor, std::exit (atexit) and the signals taken in the
// view's wait all reach it, and it runs once.
struct TerminalState {
    termios original{};
    // True only from a successful take() to the first restore(), so restore() does nothing when
    // the terminal was never taken.
    bool taken = false;
};
// Global because an atexit handler gets no arguments and still needs the saved settings.
TerminalState g_terminal;

void write_all(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
        // A write may take only part of the bytes, so the loop goes on from `at`; an interrupted
        // write is tried again, any other failure drops the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

void restore() {
    if (!g_terminal.taken) return;
    // Cleared before the work, so the atexit call that follows a normal return finds nothing left
    // to do.
    g_terminal.taken = false;
    // Cursor shown, colours reset, the normal screen back.
    write_all("\x1b[0m\x1b[?25h\x1b[?1049l");
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_terminal.original);
}

bool take() {
    if (::tcgetattr(STDIN_FILENO, &g_terminal.original) != 0) return false;
    termios raw = g_terminal.original;
    // Without ICANON keys come without waiting for Enter; without ISIG Ctrl-C comes as the byte
    // 0x03, which keys() handles, and raises no signal.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
    // With both at 0 a read returns at once, with 0 bytes when no key waits. That is why
    // run_view() doesn't take 0 bytes alone for the end of input.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return false;
    g_terminal.taken = true;
    static bool registered = false;
    // Registered once per process, however often the terminal is taken: atexit would otherwise run
    // the handler once for each registration.
    if (!registered) std::atexit(restore);
    registered = true;
    write_all("\x1b[?1049h\x1b[?25l");
    return true;
}

struct Size {
    int rows = 24, cols = 80;
};
Size terminal_size() {
    winsize w{};
    Size s;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_row > 0 && w.ws_col > 0) {
        s.rows = w.ws_row;
        s.cols = w.ws_col;
    }
    return s;
}

// The text cut to `cols` screen cells (UTF-8 continuation bytes take none).
std::string fitted(const std::string& text, int cols) {
    int cells = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Skipped before the width test, so a cut never splits a character: with cols 2, "aéb" (4
        // bytes) stops at the b and gives the 3 bytes of "aé".
        if ((c & 0xC0) == 0x80) continue;
        if (cells == cols) break;
        ++cells;
    }
    return text.substr(0, i);
}

const char* style_of(Line::Style s) {
    switch (s) {
        case Line::Title: return "\x1b[1m";
        case Line::Heading: return "\x1b[4m";
        case Line::Problem: return "\x1b[1;31m";
        case Line::Alert: return "\x1b[1;7;31m";
        case Line::Plain: break;
    }
    return "";
}

class View {
  public:
    explicit View(Watcher& w) : w_(w) {}

    void draw() {
        const Size size = terminal_size();
        std::vector<Line> lines = view_lines(w_.snapshot(), filter_);
        // The last row is kept for the status line.
        const int body = std::max(1, size.rows - 1);
        keep_newest_messages(lines, body);
        const int last_top = std::max(0, static_cast<int>(lines.size()) - body);
        // keys() moves top_ without bounds and relies on this clamp. With 50 lines and 24 rows
        // body is 23 and last_top 27, so End's huge value becomes 27.
        top_ = std::clamp(top_, 0, last_top);
        page_ = body;
        // The cursor goes home and each row is overwritten and cleared to its end, rather than the
        // whole screen wiped first. Rows past the last line are written too, to remove what an
        // earlier, longer drawing left.
        std::string out = "\x1b[H";
        for (int r = 0; r < body; ++r) {
            const std::size_t i = static_cast<std::size_t>(top_ + r);
            if (i < lines.size()) {
                out += style_of(lines[i].style);
                out += fitted(lines[i].text, size.cols);
                out += "\x1b[0m";
            }
            out += "\x1b[K\r\n";
        }
        std::string status =
            editing_ ? "filter by server name: " + filter_ + "_   (Enter keeps, Esc clears)"
                     : "q quit   arrows PgUp PgDn scroll   / filter" +
                           (filter_.empty() ? std::string() : " [" + filter_ + "]") + "   lines " +
                           std::to_string(top_ + 1) + "-" +
                           std::to_string(std::min<int>(top_ + body, lines.size())) + " of " +
                           std::to_string(lines.size());
        // No line break follows: on the bottom row it would scroll the screen up.
        out += "\x1b[7m" + fitted(status, size.cols) + "\x1b[K\x1b[0m";
        write_all(out);
    }

    // The keys in `in` that are whole; false once q was pressed (or Ctrl-C).
    bool keys(std::string& in) {
        // Whole keys are taken off the front of `in`; an unfinished one stays there, and the
        // caller appends the next bytes to it.
        while (!in.empty()) {
            const std::size_t n = key_length(in);
            if (n == 0) return true;  // the rest of an escape is still coming
            const std::string k = in.substr(0, n);
            in.erase(0, n);
            // Tested before the filter editing, so Ctrl-C also quits while a filter is typed, when
            // q is just a letter.
            if (k == "\x03") {
                ended_by_interrupt_ = true;
                return false;
            }
            if (editing_) {
                edit(k);
                continue;
            }
            if (k == "q" || k == "Q") return false;
            if (k == "/") {
                editing_ = true;
                filter_.clear();
            } else if (k == "\x1b[A" || k == "\x1bOA" || k == "k") {
                --top_;
            } else if (k == "\x1b[B" || k == "\x1bOB" || k == "j") {
                ++top_;
            } else if (k == "\x1b[5~") {
                top_ -= page_;
            } else if (k == "\x1b[6~" || k == " ") {
                top_ += page_;
            } else if (k == "\x1b[H" || k == "\x1bOH" || k == "\x1b[1~") {
                top_ = 0;
            } else if (k == "\x1b[F" || k == "\x1bOF" || k == "\x1b[4~") {
                // Larger than any real line count, yet far enough below the int limit for page
                // steps in the same batch of keys.
                top_ = 1 << 30;
            }
        }
        return true;
    }
    bool ended_by_interrupt() const { return ended_by_interrupt_; }

  private:
    // The messages come last, newest last: when the screen has room for a
    // few of them under the rest, the oldest that do not fit are left out,
    // so that the newest show without scrolling.
    static void keep_newest_messages(std::vector<Line>& lines, int body) {
        std::size_t heading = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].style == Line::Title && lines[i].text.rfind("MESSAGES", 0) == 0)
                heading = i;
        // Also the way out when no such title was found, as heading is then lines.size().
        if (heading + 2 > lines.size()) return;
        const std::size_t rows = lines.size() - heading - 2;  // under the column names
        const int room = body - static_cast<int>(heading) - 2;
        // With under 3 rows of room everything stays and is scrolled instead. Example: body 23,
        // heading 10 and 40 rows give room 11; the first 29 rows go and 23 lines remain, just the
        // body.
        if (room < 3 || rows <= static_cast<std::size_t>(room)) return;
        const auto first = lines.begin() + static_cast<std::ptrdiff_t>(heading + 2);
        lines.erase(first,
                    first + static_cast<std::ptrdiff_t>(rows - static_cast<std::size_t>(room)));
    }
    static std::size_t key_length(const std::string& in) {
        if (in[0] != '\x1b') {
            // A UTF-8 character whole, or a single byte.
            const unsigned char c = static_cast<unsigned char>(in[0]);
            // The lead byte tells the length: 0xC3 means 2, 0xE2 means 3. A stray continuation
            // byte counts as 1, so it is consumed and cannot block the input.
            const std::size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            return in.size() >= n ? n : 0;
        }
        // Waiting for more here would hold the Esc key back until another key came.
        if (in.size() == 1) return 1;  // Esc alone
        if (in[1] != '[' && in[1] != 'O') return 1;
        // Starts past the '[' or 'O', which themselves lie in the range of final bytes. For
        // "\x1b[5~" the 5 (0x35) is passed over and the ~ at index 3 gives length 4.
        for (std::size_t i = 2; i < in.size(); ++i)
            if (in[i] >= 0x40 && in[i] <= 0x7e) return i + 1;
        return 0;
    }
    void edit(const std::string& k) {
        if (k == "\r" || k == "\n") {
            editing_ = false;
        } else if (k == "\x1b") {
            editing_ = false;
            filter_.clear();
        } else if (k == "\x7f" || k == "\x08") {
            // Dropping one byte drops one character, since only printable ASCII is ever added
            // below.
            if (!filter_.empty()) filter_.pop_back();
        } else if (k.size() == 1 && k[0] >= 0x20 && k[0] < 0x7f) {
            filter_ += k;
        }
        top_ = 0;
    }

    Watcher& w_;
    std::string filter_;
    bool editing_ = false, ended_by_interrupt_ = false;
    int top_ = 0, page_ = 20;
};

}  // namespace

int run_view(Watcher& watcher) {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr,
                     "kvwatch: the view needs a terminal; --once, --json, --follow and --dot "
                     "print without one\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGQUIT}) sigaddset(&signals, s);
    // Blocked so that the signals wait for signal_fd instead of killing the process; done before
    // take(), so one that comes in between is still read in the loop and the terminal restored.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // Non-blocking because the loop below reads until nothing is left.
    const int signal_fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_fd < 0 || !take()) {
        std::fprintf(stderr, "kvwatch: cannot take the terminal: %s\n", std::strerror(errno));
        return 2;
    }
    struct Restore {
        ~Restore() { restore(); }
    } restore_on_return;

    View view(watcher);
    watcher.refresh(true);
    view.draw();
    std::string input;
    int status = 0;
    auto next_tick = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        // The view's one wait: keys, signals, the directory, the second.
        const bool older = !watcher.all_read();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min(next_tick, watcher.due()) - Clock::now());
        pollfd fds[3] = {
            {STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}, {watcher.change_fd(), POLLIN, 0}};
        // While older records remain the poll only looks and returns, and they are read between
        // keys; a time already past becomes 0, as a negative timeout would wait forever.
        const int wait_ms = older ? 0 : static_cast<int>(std::max<std::int64_t>(0, left.count()));
        const int ready = ::poll(fds, watcher.change_fd() >= 0 ? 3 : 2, wait_ms);
        if (ready < 0 && errno != EINTR) {
            status = 1;
            break;
        }
        bool redraw = false;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            bool end = false;
            while (::read(signal_fd, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGWINCH) {
                    redraw = true;
                } else {
                    // For example 143 after SIGTERM (15).
                    status = 128 + static_cast<int>(info.ssi_signo);
                    end = true;
                }
            }
            if (end) break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 && (fds[0].revents & POLLHUP)) break;  // the terminal went away
            if (n > 0) input.append(buf, static_cast<std::size_t>(n));
            if (!view.keys(input)) {
                // Gives 130, the same status as a SIGINT sent from outside.
                if (view.ended_by_interrupt()) status = 128 + SIGINT;
                break;
            }
            redraw = true;
        }
        const bool changed = watcher.change_fd() >= 0 && (fds[2].revents & POLLIN);
        const bool tick = Clock::now() >= next_tick;
        if (changed || tick || Clock::now() >= watcher.due()) {
            if (watcher.refresh(changed || watcher.change_fd() < 0)) redraw = true;
            if (tick) {
                // Counted from now, not from the old tick, so a slow pass doesn't cause a burst of
                // late ticks.
                next_tick = Clock::now() + std::chrono::seconds(1);
                redraw = true;  // the ages and the bars move on
            }
        }
        // The 30 ms budget keeps keys and signals answered during a long first reading.
        if (older && watcher.read_older(std::chrono::milliseconds(30))) redraw = true;
        // read_older() returns false after the piece that finishes the reading, so that last piece
        // needs its own redraw.
        if (older && watcher.all_read()) redraw = true;
        if (redraw) view.draw();
    }
    ::close(signal_fd);
    return status;
}

}  // namespace kv::kvwatch
