// The error system: the process-wide error hook (ERRORSYS), the decision
// over each runtime error (DEFERROR), its one-line message (ERRORMESSAGE),
// the report with its stop box and the end of the process (SHOWERROR), the
// detail switch (_LSHOWDETAILERROR), and the settings each program chooses
// (its exit code after a report, the clock of the log's date and time).
//
// The call chain of a report starts at the routine in which the error arose
// (the innermost frame) and goes outwards to the first frame without a name
// or the outermost one. The hook and the handler add no frames of their own:
// they run inside the raising operation, so the innermost frame on the stack
// is already the failing routine.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/value.hpp"

namespace kv::errors {

using kv::core::ErrorRecord;
using kv::core::Value;

inline constexpr std::string_view kStopTitle = "Runtime Error";

// ERRORSYS: installs the hook that hands every runtime error to deferror(),
// then runs the error log's start-up (INIT, which switches logging on and
// names the log file).
void errorsys();

// DEFERROR: 0 for a division by zero; false for an open refused with a
// sharing violation and for a failed append lock, when the failed operation
// may be abandoned (these two also set the network-error flag). Any other
// error is logged, shown with its steps and ends the process.
//
// An error raised while the handler itself reports one does not start a
// second report: it is written to standard error as one line, and the
// failed operation inside the handler gets false, so that the report in
// progress can finish. After kMaxNestedErrors of them the process ends at
// once, with the first error's message on standard error.
Value deferror(const ErrorRecord& e);
inline constexpr int kMaxNestedErrors = 8;

// ERRORMESSAGE: "Error BASE/1003  Variable does not exist: X".
std::string errormessage(const ErrorRecord& e);

// SHOWERROR: releases the hot keys and erases the fonts of the toolkit's
// registry of controls, closes every table, shows the stop box (the report
// when the detail switch is on or there is no record, else the record's
// one-line message) and ends the process with the program's exit code.
[[noreturn]] void showerror(std::string_view report, const ErrorRecord* e);

// _LSHOWDETAILERROR: the detail switch before the call; stores the new value
// when one is given. On from process start.
bool lshowdetailerror();
bool lshowdetailerror(bool new_value);

// The network-error flag the quiet cases set; nothing in the system reads it.
bool network_error();

// The exit code after a reported error: 0 unless the program sets another
// (kvrun uses 1).
void set_exit_code(int code);
int exit_code();

// The local date and time of a log entry; the system clock unless replaced
// (tests fix it). An empty function restores the system clock.
using Clock = std::function<std::tm()>;
void set_clock(Clock clock);

// After a report the program ends through core's one ending
// (kvlib/core/ending.hpp) with this exit code; tests that replace the
// ending's exit get control back if the replacement throws (one that returns
// is followed by std::exit all the same).

// When on, the stop box is followed on standard error by the call chain,
// innermost first ("  in NAME, line N"), so that the user of a script
// runner can find the failing line. Off unless a program switches it on.
void set_call_chain_on_stderr(bool on);
// Names the script file in those lines: "  in NAME, hello.kv:14" (empty: the
// lines say "line 14").
void set_call_chain_file(std::string file);

// The interactive session's exception to "a reported error ends the
// process": while on, a report (of a runtime error, a syntax error or
// SHOWERROR) ends by throwing ErrorReported instead of ending the process,
// and the session catches it at its prompt. Every guard it passes restores
// what it holds (frames, private names, the active server); the variables
// and the tables stay as the failure left them. Off unless a program
// switches it on; nothing else may catch ErrorReported.
struct ErrorReported {};
void set_return_to_prompt(bool on);
// While on (the interactive session), a runtime error's report is short:
// its message and the call chain on standard error, no stop box; and it is
// appended to the error log only when `log` is true (the session was given
// a log to write). Off unless a program switches it on.
void set_short_reports(bool on, bool log);

// Registers ERRORSYS, the step map and log operations, _LSHOWDETAILERROR and
// SHOWERROR (a report without an error record) as routines. A program calls
// it after kv::install_routines().
void install();

}  // namespace kv::errors
