// The interactive session and statements from a pipe (see session.hpp).
//
// The line editor is libedit, through its readline-compatible interface:
// line editing, history and ~/.editrc bindings, under the BSD licence, so
// that it places no conditions on how kvrun itself is licensed.
#include "tools/kvrun/session.hpp"

#include <editline/readline.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "errors/errorsys.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/frames.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/text.hpp"

namespace kv::kvrun {

using namespace kv::core;

namespace {

// Ctrl-C stops the running statement at its next routine call; a second
// one while the first still waits (a statement that calls nothing) ends
// kvrun as Ctrl-C otherwise would.
extern "C" void on_interrupt(int) {
    if (request_interrupt()) {
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
}

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

// Runs the statement the reader holds; shows its value when asked.
void run_waiting(ScriptReader& reader, FrameGuard& frame, bool show_value_of_statement) {
    frame.set_line(reader.line());
    ProgramRef statement = reader.take();
    if (!statement) return;
    const Value v = run_program(*statement);
    if (show_value_of_statement && !v.is_nil()) {
        const std::string shown = show_value(v) + "\n";
        std::fputs(shown.c_str(), stdout);
    }
    std::fflush(stdout);
}

// The same, the report of an error ending at the prompt: the guards on the
// way have restored frames, private names and the active server.
void run_at_prompt(ScriptReader& reader, FrameGuard& frame) {
    clear_interrupt();  // a Ctrl-C typed at the prompt stops nothing
    try {
        run_waiting(reader, frame, true);
    } catch (const kv::errors::ErrorReported&) {
        std::fflush(stdout);
    }
}

}  // namespace

int run_interactive(std::string_view frame_name) {
    FrameGuard frame(frame_name);
    PrivateScope scope;
    ScriptReader reader;
    kv::errors::set_return_to_prompt(true);
    rl_readline_name = "kvrun";
    using_history();
    catch_interrupts();
    int number = 0;
    for (;;) {
        char* raw = readline(reader.pending() ? "... " : "kv> ");
        if (!raw) {
            // Ctrl-C at the prompt ends the line being typed, not the session.
            if (!clear_interrupt()) break;
            std::fputs("\n", stdout);
            reader = ScriptReader();
            continue;
        }
        const std::string line(raw);
        std::free(raw);
        if (!trim_blanks(line).empty()) add_history(line.c_str());
        if (reader.feed(line, ++number)) run_at_prompt(reader, frame);
    }
    if (reader.pending()) run_at_prompt(reader, frame);
    kv::errors::set_return_to_prompt(false);
    std::fputs("\n", stdout);
    return 0;
}

namespace {

// One line of the input, without its line feed; false at the end of the
// input, and also (with too_long set) for a line longer than any text may
// be: a device such as /dev/zero has no line end at all.
bool read_line(std::istream& in, std::string& line, bool& too_long) {
    line.clear();
    for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
        if (c == '\n') return true;
        line.push_back(static_cast<char>(c));
        if (line.size() > kMaxBuiltSize) {
            too_long = true;
            return false;
        }
    }
    return !line.empty();
}

}  // namespace

int run_piped(std::string_view frame_name) {
    FrameGuard frame(frame_name);
    PrivateScope scope;
    ScriptReader reader;
    std::string line;
    int number = 0;
    bool too_long = false;
    while (read_line(std::cin, line, too_long))
        if (reader.feed(line, ++number)) run_waiting(reader, frame, false);
    if (too_long) {
        std::fprintf(stderr, "kvrun: line %d of standard input is longer than 64 MiB\n",
                     number + 1);
        return 2;
    }
    if (reader.pending()) run_waiting(reader, frame, false);
    return 0;
}

}  // namespace kv::kvrun
