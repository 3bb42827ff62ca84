// Runtime errors: the error record and the one process-wide error hook.
//
// KVLIB throws nothing to its callers. Whoever detects a runtime error (the
// evaluator, an operation, the table layer, the toolkit) fills an ErrorRecord
// and calls raise(); the hook decides. For the quiet cases it returns a value
// that the failed operation uses as its result (0 for a division by zero,
// false for an abandoned open); for the rest it reports and ends the process.
// A hook installed by a test may also return for other errors, so every
// caller of raise() carries on safely with the value it gets back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kvlib/core/value.hpp"

namespace kv::core {

// Generic error codes (GENCODE). Zero divisor, open error and append lock
// failed select the quiet cases of the error handler.
namespace gencode {
constexpr int Argument = 1;      // an operand or argument of the wrong kind
constexpr int Bound = 2;         // a position outside a list
constexpr int ZeroDivisor = 5;   // division by zero
constexpr int Syntax = 7;        // a text that does not parse
constexpr int NoVariable = 14;   // reading a variable that does not exist
constexpr int NoRoutine = 15;    // calling a routine that does not exist
constexpr int NotCallable = 16;  // calling a value that is no callable
constexpr int Memory = 17;       // memory exhausted, or a result longer than max_built_size()
constexpr int Interrupted = 18;  // the user stopped the run (Ctrl-C in a session)
constexpr int Create = 20;       // a file could not be created
constexpr int Open = 21;         // a file could not be opened
constexpr int Close = 22;
constexpr int Read = 23;
constexpr int Write = 24;
constexpr int Corrupt = 30;     // a file whose contents are not what they must be
constexpr int AppendLock = 40;  // the lock for an append was refused
}  // namespace gencode

// The operating-system code of a sharing violation: an open refused because
// another process holds the file.
constexpr int kSharingViolation = 32;

struct ErrorRecord {
    int severity = 2;  // above 1 reads "Error", otherwise "Warning"
    int gencode = 0;
    std::string subsystem = "BASE";
    std::optional<int> subcode;
    std::string description;
    std::string filename;
    std::string operation;
    int oscode = 0;
    bool candefault = false;
    // What the runtime was doing, from the ErrorContexts alive when the
    // error was raised (innermost first); empty outside any.
    std::string context;
};

using ErrorHook = std::function<Value(const ErrorRecord&)>;

// Installs the process-wide hook; an empty function installs the minimal
// one, which passes over the quiet cases and otherwise writes the one-line
// message to standard error and ends the process with status 1.
void set_error_hook(ErrorHook hook);

// Hands the record to the hook and returns the hook's value.
Value raise(const ErrorRecord& e);

// Shorthands for the evaluator's and the operations' errors.
Value raise_error(int gencode, int subcode, std::string description, std::string operation = {},
                  std::string subsystem = "BASE");

// An operation whose result would be longer than max_built_size() (a text in
// bytes, a list in entries): "Result too large" naming it.
Value too_large_error(std::string operation);
// Memory ran out while `operation` ran (a std::bad_alloc caught where the
// evaluator hands over to C++ code): "Not enough memory" naming it.
Value out_of_memory_error(std::string_view operation);

// The one-line message: "Error BASE/1003  Variable does not exist: X",
// followed by ", in " and the context when there is one.
std::string error_message(const ErrorRecord& e);

// Names what the runtime is doing on this thread while it lives (a text the
// caller keeps alive, such as "the search condition AGE > 30"), so that an
// error raised meanwhile, deep in an evaluation or a called routine, says
// where it came from: raise() fills the record's context from every live
// context, innermost first. Contexts nest with the calls.
class ErrorContext {
  public:
    explicit ErrorContext(std::string_view what);
    ~ErrorContext();
    ErrorContext(const ErrorContext&) = delete;
    ErrorContext& operator=(const ErrorContext&) = delete;

    // How many errors were raised while it lived, not counting the quiet
    // kind (a division by zero), which the program passes over.
    std::uint64_t raised() const { return raised_; }

  private:
    friend Value raise(const ErrorRecord& e);
    std::string_view what_;
    ErrorContext* outer_;
    std::uint64_t raised_ = 0;
};

// The minimal hook's decision, kept apart so that other hooks can reuse it:
// true with the result when the error is one of the quiet cases.
bool quiet_error_result(const ErrorRecord& e, Value& result);

}  // namespace kv::core
