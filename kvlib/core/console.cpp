// The process console and its two implementations (see console.hpp).
#include "kvlib/core/console.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kvlib/core/ending.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {

// Writes text to a replaceable process-wide console, either a C stream or a transcript kept in
// memory. Both kinds share line_open_, which tells whether the cursor stands on an unfinished
// line, and line() and wait_key() use it to decide whether a newline is due first. Callers reach
// the current console through console(), and set_console() swaps it.
void Console::report_line(std::string_view text) {
    write("\n");
    write(text);
    // Open even when the text is empty: the cursor stands on a new line.
    line_open_ = true;
}

// After report_line("A"), line("B") first ends the open line, so the output is a newline, A, a
// newline, B and a newline.
void Console::line(std::string_view text) {
    if (line_open_) write("\n");
    write(text);
    write("\n");
    line_open_ = false;
}

namespace {

// One colour letter group to its ANSI colour number (0-7), or -1.
int colour_number(std::string_view letters) {
    std::string u = upper_ascii(letters);
    if (u == "N") return 0;
    if (u == "R") return 1;
    if (u == "G") return 2;
    if (u == "GR" || u == "RG") return 3;
    if (u == "B") return 4;
    if (u == "RB" || u == "BR") return 5;
    if (u == "BG" || u == "GB") return 6;
    if (u == "W") return 7;
    return -1;
}

}  // namespace

// "W+/B" gives foreground 90 + 7 and background 40 + 4, so the codes are 97;44. A missing slash or
// an unknown group on either side gives an empty text.
std::string ansi_colour_sequence(std::string_view colours) {
    auto slash = colours.find('/');
    if (slash == std::string_view::npos) return "";
    auto part = [](std::string_view p, bool& bright) {
        p = trim_blanks(p);
        bright = !p.empty() && (p.back() == '+' || p.front() == '+');
        if (!p.empty() && p.back() == '+') p.remove_suffix(1);
        if (!p.empty() && p.front() == '+') p.remove_prefix(1);
        return colour_number(p);
    };
    bool fg_bright = false, bg_bright = false;
    int fg = part(colours.substr(0, slash), fg_bright);
    int bg = part(colours.substr(slash + 1), bg_bright);
    if (fg < 0 || bg < 0) return "";
    return "\x1b[" + std::to_string((fg_bright ? 90 : 30) + fg) + ";" +
           std::to_string((bg_bright ? 100 : 40) + bg) + "m";
}

// Escape sequences are used only when the stream is a terminal, so files and pipes get plain text.
TerminalConsole::TerminalConsole(std::FILE* out, bool owns, bool keys_from_stdin)
    : out_(out), owns_(owns), ansi_(isatty(fileno(out)) != 0), keys_from_stdin_(keys_from_stdin) {}

TerminalConsole::~TerminalConsole() {
    if (owns_) std::fclose(out_);
}

void TerminalConsole::set_colour(std::string_view colours) {
    if (!ansi_) return;
    std::string seq = ansi_colour_sequence(colours);
    // Bypasses write(), because a colour change does not move the cursor and must leave line_open_
    // alone.
    std::fwrite(seq.data(), 1, seq.size(), out_);
}

void TerminalConsole::clear() {
    if (ansi_) std::fputs("\x1b[2J\x1b[H", out_);
    line_open_ = false;
}

void TerminalConsole::write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    // An empty text leaves the flag as it was.
    if (!text.empty()) line_open_ = text.back() != '\n';
}

namespace {

// One key from standard input: raw and unechoed from a terminal; one byte
// from a pipe or a file, or nothing at once at end of input.
void read_one_key() {
    const int in = STDIN_FILENO;
    char c;
    if (isatty(in)) {
        termios saved{};
        if (tcgetattr(in, &saved) == 0) {
            termios raw = saved;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            tcsetattr(in, TCSANOW, &raw);
            // A stop asked for (Ctrl-C in a session) ends the wait too; the
            // trace screen that waited then reports it.
            for (;;) {
                pollfd p{in, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) {
                    [[maybe_unused]] ssize_t n = read(in, &c, 1);
                    break;
                }
                if (interrupt_requested()) break;
            }
            tcsetattr(in, TCSANOW, &saved);
        }
    } else {
        [[maybe_unused]] ssize_t n = read(in, &c, 1);
    }
}

}  // namespace

void TerminalConsole::wait_key() {
    // The prompt must be visible before the wait begins.
    std::fflush(out_);
    if (keys_from_stdin_) read_one_key();
    if (ansi_) std::fputs("\x1b[0m", out_);
    if (line_open_) write("\n");
    std::fflush(out_);
}

void CapturingConsole::set_colour(std::string_view colours) {
    transcript_ += "[colour ";
    transcript_ += colours;
    transcript_ += "]";
}

void CapturingConsole::clear() {
    transcript_ += "[clear]";
    line_open_ = false;
}

void CapturingConsole::write(std::string_view text) {
    transcript_ += text;
    if (!text.empty()) line_open_ = text.back() != '\n';
}

// Records a marker instead of waiting, so a captured run never blocks.
void CapturingConsole::wait_key() {
    transcript_ += "[key]";
    if (line_open_) write("\n");
}

namespace {
std::unique_ptr<Console>& installed() {
    // Created on first use; false keeps stdout open when this console is destroyed.
    static std::unique_ptr<Console> c = std::make_unique<TerminalConsole>(stdout, false);
    return c;
}
}  // namespace

Console& console() {
    return *installed();
}

void set_console(std::unique_ptr<Console> c) {
    // Null brings back the standard output console. The old console is destroyed here, so
    // references obtained earlier from console() must not be used afterwards.
    installed() = c ? std::move(c) : std::make_unique<TerminalConsole>(stdout, false);
}

namespace {
std::FILE* g_print_output = nullptr;
}  // namespace

std::FILE* print_output() {
    return g_print_output ? g_print_output : stdout;
}

void set_print_output(std::FILE* out) {
    g_print_output = out;
}

std::FILE* install_console(const char* program, const std::string& path, bool keys_from_stdin) {
    std::FILE* out = stdout;
    if (!path.empty()) {
        out = std::fopen(path.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "%s: cannot write the console file %s: %s\n", program,
                         path.c_str(), std::strerror(errno));
            end_program(2);
            return nullptr;
        }
        std::setvbuf(out, nullptr, _IOLBF, 0);
    }
    set_console(std::make_unique<TerminalConsole>(out, out != stdout, keys_from_stdin));
    return out;
}

}  // namespace kv::core
