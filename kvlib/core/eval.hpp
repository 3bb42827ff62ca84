// Evaluation of text: one lexer and parser for every evaluated text (call
// texts, conditions, variable names, start functions) and for scripts.
//
// An evaluated text is one expression. Parsed forms are cached by their
// exact text; inside a parsed form a variable name is bound to its store
// cell and a called name to its registry entry on first use and revalidated
// cheaply after, so evaluating the same call text again costs one native
// call, not a parse. A text that does not parse, a routine or variable that
// does not exist, an operand of the wrong kind: each goes to the error hook,
// whose value becomes the result.
//
// A script is a sequence of statements, one a line; a line whose last
// non-blank character is ";" continues on the next; "//" outside a text
// literal starts a comment. Routines run in frames: a routine registered
// from a callable runs in a frame of its own name whose line follows the
// expression being evaluated; a callable called as a value runs in the frame
// "(b)" + the routine that defined it, at the line of the defining statement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvlib/core/routines.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/value.hpp"

namespace kv::core {

namespace detail {
struct Program;
}

// A parsed text or script, shareable and immutable apart from its caches.
using ProgramRef = std::shared_ptr<const detail::Program>;

// Evaluates an expression text (parse cached by text).
Value eval_text(std::string_view text);
// The same without the parse cache: parses every time (for comparisons).
Value eval_text_uncached(std::string_view text);

// Parses an expression text through the cache; reports a syntax error and
// returns nullptr when it does not parse (the hook's value in *hook_result).
ProgramRef compile_expression(std::string_view text, Value* hook_result = nullptr);
// Runs a parsed expression or script.
Value run_program(const detail::Program& p);

// Plain conditions, which a caller that evaluates one condition many times
// (a search over records) may decide without the general evaluation: a
// parsed expression made only of constants, variables, comparisons of one
// of those with another, .AND., .OR. and .NOT. Such a condition calls
// nothing and changes nothing; all it depends on is the variables it reads.
// True for one, with `cells` set to the cells it reads (a name may come
// more than once); false for any other expression, `cells` left alone.
bool plain_condition_reads(const detail::Program& p, std::vector<Cell*>& cells);
// The logical value run_program gives for a plain condition, when it gives
// one without reporting an error; none otherwise (an operand of the wrong
// kind, a variable that does not exist, a value that is not logical), and
// then only run_program tells what happens.
std::optional<bool> decide_plain_condition(const detail::Program& p);

// Calls a callable value with arguments; anything else is a runtime error.
Value call_value(const Value& callable, Args args);
// Calls a registry entry in its own frame.
Value call_routine(Routine& r, Args args);
// Calls a routine by name; a name with no routine is a runtime error.
Value call_named(std::string_view name, Args args);
// Calls a routine by name when it exists; `called` tells whether it did.
Value call_if_registered(std::string_view name, Args args, bool* called = nullptr);

// A native callable whose frame is "(b)" + definer, at the given line:
// how C++ code (the application's window actions) makes actions.
Value make_native_callable(NativeRoutine fn, std::string_view definer, int line);

// Reads a script line by line. feed() takes one physical line and returns
// true when a statement is complete; take() then parses it. Used for files
// and for standard input alike.
class ScriptReader {
  public:
    // `source`, the file the lines come from, is named in syntax errors
    // ("hello.kv:14, column 3"); without one they say "line 14".
    explicit ScriptReader(std::string source = {}) : source_(std::move(source)) {}
    // Returns true when a complete statement is waiting.
    bool feed(std::string_view physical_line, int line_number);
    // True while a continued statement is incomplete.
    bool pending() const { return !segments_.empty(); }
    // Parses the waiting statement; reports a syntax error through the hook,
    // sets *failed and returns nullptr when it does not parse.
    ProgramRef take(bool* failed = nullptr);
    // The same, appending the statement to `script` instead (nothing for a
    // blank statement); false when it does not parse.
    bool take_into(detail::Program& script);
    // The line number of the waiting statement's first line.
    int line() const { return segments_.empty() ? 0 : segments_.front().line; }

    // For a session, what is wrong with the waiting statement, found without
    // reporting it: the physical line and the column (from 1) where parsing
    // failed, what was wrong, and whether the statement only ended too soon
    // (an open bracket, brace or parenthesis, a trailing operator), so that
    // the next line may continue it. Nothing when it parses.
    struct Problem {
        int line = 0;
        int column = 0;
        std::string what;
        bool unfinished = false;
    };
    std::optional<Problem> problem() const;
    // Keeps the waiting statement open: the next line continues it.
    void continue_statement() { complete_ = false; }
    // Drops the waiting statement.
    void discard() {
        segments_.clear();
        complete_ = false;
    }

  private:
    // The waiting statement's lines joined by blanks, and where each began.
    std::string joined(std::vector<std::pair<std::size_t, int>>& starts) const;

    struct Segment {
        std::string text;
        int line;
    };
    std::string source_;
    std::vector<Segment> segments_;
    bool complete_ = false;
};

// Parses a whole script; nullptr (after reporting) when a line does not
// parse. `file`, when given, is the name its syntax errors give.
ProgramRef parse_script(std::string_view source, std::string_view file = {});

// Runs a script's statements in a frame named `frame_name`, with its own
// private scope. `on_value`, when given, receives each statement's value.
void run_script(const detail::Program& script, std::string_view frame_name,
                const std::function<void(const Value&)>& on_value = {});

// Asks the running evaluation to stop: the next routine call reports the
// runtime error "Interrupted" instead of running (for the interactive
// session's Ctrl-C; safe in a signal handler). True when an earlier request
// is still waiting for a call. clear_interrupt() takes back a request that
// no call took, and tells whether there was one.
bool request_interrupt();
bool clear_interrupt();
// Whether a stop was asked for and no call took it yet: for waits that must
// end at once (SLEEPMS, a key wait).
bool interrupt_requested();
// Takes a waiting stop and reports it as the runtime error "Interrupted"
// during `operation`; nothing when none waits.
Value take_interrupt(std::string_view operation);

// A bound on the work of evaluation, for a harness that runs text it does
// not trust (the fuzz target): after `steps` more steps (a node evaluated)
// every step is a runtime error, and WHILE and FOR stop, so that no text can
// run for ever. 0 lifts the bound (the default).
void set_evaluation_budget(std::uint64_t steps);
// True once a bound set there is used up.
bool evaluation_budget_spent();

// The number of parsed forms held by the cache (for tests of its bound).
std::size_t parse_cache_size();

}  // namespace kv::core
