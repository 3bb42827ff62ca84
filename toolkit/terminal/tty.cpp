// The process's terminal, taken and given back (see tty.hpp).
#include "toolkit/terminal/tty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "kvlib/core/ending.hpp"

namespace kv::toolkit::terminal {

namespace {

// The process's own: the terminal as it was, and the pipe the signal
// handler writes to (a signal is one byte, its number).
struct TerminalState {
    bool saved = false;
    termios original{};
    int signal_pipe[2] = {-1, -1};
};
// Allocated once and never freed, so a signal or a clean-up step late in the process still finds
// it. open() calls this before it installs the handlers, so the object exists before one can run.
TerminalState& state() {
    static auto* s = new TerminalState;
    return *s;
}

void on_signal(int sig) {
    // The handler may interrupt code that is about to read errno, and the write below can change
    // it.
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // The write end is non-blocking: with the pipe full the byte is dropped instead of the handler
    // hanging.
    if (state().signal_pipe[1] >= 0) (void)!::write(state().signal_pipe[1], &byte, 1);
    errno = saved_errno;
}

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};

}  // namespace

Tty::~Tty() {
    if (open_) {
        // The clean-up step holds `this`, so it must be gone before the object is.
        kv::core::remove_cleanup(cleanup_);
        restore();
    }
}

void Tty::write(std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        // The handlers are installed without SA_RESTART, so a signal such as a resize can
        // interrupt a write; the same bytes are tried again. On other errors the rest is dropped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool Tty::open() {
    if (open_) return false;
    open_ = true;
    TerminalState& s = state();
    // The pipe is made once and stays open through restore(), so a later open() uses it again. If
    // it cannot be made, both ends are -1 and wait() polls standard input alone.
    if (s.signal_pipe[0] < 0 && ::pipe2(s.signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        s.signal_pipe[0] = s.signal_pipe[1] = -1;
    for (int sig : kHandledSignals) {
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    // This fails when standard input is not a terminal; no modes are changed then.
    if (::tcgetattr(STDIN_FILENO, &s.original) == 0) {
        s.saved = true;
        termios raw = s.original;
        // With ICRNL off, Enter arrives as CR and stays distinct from LF; with IXON off, Ctrl+S
        // and Ctrl+Q arrive as keys instead of stopping output.
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | INLCR | IGNCR);
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);  // ISIG stays: Ctrl+C
        raw.c_cc[VSUSP] = _POSIX_VDISABLE;  // Ctrl+Z would stop it with the terminal taken
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    }
    // Alternate screen, no cursor until a field has the focus, mouse clicks
    // reported in the extended form.
    write("\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?1006h\x1b[0m\x1b[2J");
    cleanup_ = kv::core::add_cleanup("restore the terminal", [this] { restore(); });
    return true;
}

void Tty::restore() {
    if (!open_) return;
    // Cleared first, so a second call does nothing.
    open_ = false;
    write("\x1b[?1006l\x1b[?1000l\x1b[0m\x1b[?25h\x1b[?1049l");
    TerminalState& s = state();
    if (s.saved) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &s.original);
    for (int sig : kHandledSignals) std::signal(sig, SIG_DFL);
}

Tty::Size Tty::size() const {
    Size out;
    winsize ws{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        out.rows = ws.ws_row, out.cols = ws.ws_col;
    return out;
}

bool Tty::wait(Clock::time_point until, std::string& input) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {state().signal_pipe[0], POLLIN, 0}};
    int timeout = -1;
    if (until != Clock::time_point::max()) {
        // Rounded up, so the wait does not end just short of the deadline: 0.4 ms left waits 1 ms.
        // A deadline already past is clamped to 0, because a negative timeout would wait without
        // end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    // Zero is the deadline reached, and -1 includes a poll interrupted by a signal; the signal's
    // byte stays in the pipe for the next call.
    if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout) <= 0) return false;
    bool resized = false;
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
        unsigned char sigs[16];
        const ssize_t n = ::read(fds[1].fd, sigs, sizeof sigs);
        for (ssize_t i = 0; i < n; ++i) {
            if (sigs[i] == SIGWINCH)
                resized = true;
            else
                kv::core::end_program(128 + sigs[i]);
        }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // End of file or a lasting read error ends the program as a hangup would, with status 129
        // (128 + 1).
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            kv::core::end_program(128 + SIGHUP);  // the terminal went away
        if (n > 0) input.append(buf, static_cast<std::size_t>(n));
    }
    return resized;
}

}  // namespace kv::toolkit::terminal
