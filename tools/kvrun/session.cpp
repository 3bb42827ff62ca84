// The interactive session and statements from a pipe (see session.hpp).
//
// The line editor is libedit, through its readline-compatible interface:
// line editing, history and ~/.editrc bindings, under the BSD licence, so
// that it places no conditions on how kvrun itself is licensed.
#include "tools/kvrun/session.hpp"

#include <editline/readline.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "errors/errorsys.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/frames.hpp"
#include "kvlib/core/routines.hpp"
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

// The history file: $XDG_STATE_HOME/kvrun/history, else
// ~/.local/state/kvrun/history; empty when neither can be named.
std::string history_path() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/kvrun/history";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/kvrun/history";
    return "";
}

// Makes the directories of a file's path, as mkdir -p does; false (with a
// line on standard error) when one cannot be made.
bool make_parents(const std::string& file) {
    for (std::size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1)) {
        const std::string dir = file.substr(0, at);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "kvrun: no history kept: cannot make %s: %s\n", dir.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    return true;
}

constexpr int kHistoryLines = 1000;

// The history is written when the session ends, by QUIT() too (a clean-up
// step), so that the next session can go back to it.
void keep_history(const std::string& path) {
    if (path.empty() || !make_parents(path)) return;
    read_history(path.c_str());
    stifle_history(kHistoryLines);
    static std::string saved;
    saved = path;
    kv::core::add_cleanup("write the session's history", [] {
        if (write_history(saved.c_str()) != 0)
            std::fprintf(stderr, "kvrun: cannot write the history %s\n", saved.c_str());
    });
}

// Tab: the names of routines (with their opening bracket) and variables
// that begin with the word typed, letter case ignored.
std::vector<std::string> g_candidates;

char* next_candidate(const char* text, int state) {
    static std::size_t next;
    if (state == 0) {
        g_candidates.clear();
        const std::string wanted = core::upper_ascii(text);
        for (const std::string& name : routine_names())
            if (name.rfind(wanted, 0) == 0) g_candidates.push_back(name + "(");
        for (const std::string& name : visible_names())
            if (name.rfind(wanted, 0) == 0) g_candidates.push_back(name);
        std::sort(g_candidates.begin(), g_candidates.end());
        g_candidates.erase(std::unique(g_candidates.begin(), g_candidates.end()),
                           g_candidates.end());
        next = 0;
    }
    if (next >= g_candidates.size()) return nullptr;
    return ::strdup(g_candidates[next++].c_str());
}

char** complete_name(const char* text, int, int) {
    rl_attempted_completion_over = 1;  // no file names
    return rl_completion_matches(text, next_candidate);
}

void complete_names() {
    rl_attempted_completion_function = complete_name;
    rl_completion_append_character = '\0';
    // A name ends at anything that is no letter, digit or "_".
    static char breaks[] = " \t\n\"'()[]{},;:=+-*/%<>!#.|";
    rl_basic_word_break_characters = breaks;
}

// A statement that does not parse: one line with a caret under the column
// of the line just typed (after the prompt), or, for an earlier line of a
// continued statement, that line again with the caret under it.
void show_syntax_problem(const ScriptReader::Problem& p, int last_line,
                         const std::map<int, std::string>& typed) {
    std::string text;
    std::size_t indent = std::string_view("kv> ").size();
    if (p.line != last_line) {
        const auto it = typed.find(p.line);
        text = "    " + (it == typed.end() ? std::string() : it->second) + "\n";
    }
    text += std::string(indent + static_cast<std::size_t>(std::max(p.column, 1) - 1), ' ') +
            "^ syntax error: " + p.what + "\n";
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

int run_interactive(std::string_view frame_name, const SessionOptions& options) {
    FrameGuard frame(frame_name);
    PrivateScope scope;
    ScriptReader reader;
    kv::errors::set_return_to_prompt(true);
    kv::errors::set_short_reports(true, options.log_errors);
    rl_readline_name = "kvrun";
    using_history();
    keep_history(history_path());
    complete_names();
    catch_interrupts();
    std::printf("kvrun %s, a KVLIB session. HELP() for help; QUIT() or Ctrl-D ends it.\n",
                options.version.c_str());
    std::fflush(stdout);
    int number = 0;
    std::map<int, std::string> typed;  // the lines of the statement being typed
    for (;;) {
        char* raw = readline(reader.pending() ? "... " : "kv> ");
        if (!raw) {
            // Ctrl-C at the prompt ends the line being typed, not the session.
            if (!clear_interrupt()) break;
            std::fputs("\n", stdout);
            reader = ScriptReader();
            typed.clear();
            continue;
        }
        const std::string line(raw);
        std::free(raw);
        if (!trim_blanks(line).empty()) add_history(line.c_str());
        if (!reader.pending()) typed.clear();
        typed[++number] = line;
        if (!reader.feed(line, number)) continue;
        if (const auto problem = reader.problem()) {
            // An open bracket, brace or parenthesis, or a trailing operator:
            // the statement goes on on the next line.
            if (problem->unfinished) {
                reader.continue_statement();
                continue;
            }
            show_syntax_problem(*problem, number, typed);
            reader.discard();
            continue;
        }
        run_at_prompt(reader, frame);
    }
    if (reader.pending()) {
        if (const auto problem = reader.problem()) {
            show_syntax_problem(*problem, number, typed);
            reader.discard();
        } else {
            run_at_prompt(reader, frame);
        }
    }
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
