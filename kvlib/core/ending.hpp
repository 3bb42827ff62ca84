// The one ending of the program. Every way the program ends (the end of a
// script, a runtime error's report, the main window released, a fatal lookup,
// a signal in a server program) calls end_program, which runs the clean-up
// steps subsystems registered and then exits with the status it was given.
//
// A subsystem that holds something the end must put right registers a step
// when it takes it:
//
//   static const auto step = kv::core::add_cleanup("close every table",
//                                                   [] { close_everything(); });
//
// and withdraws it with remove_cleanup when it gives the thing back before
// the end (a TCP instance closed, a terminal given back). Examples: the table
// layer closes its tables, the TCP layer closes its sockets and joins its
// threads, the terminal backend restores the terminal.
//
// Contract of a step:
// - It runs at most once: it is taken off the list before it runs, so an
//   ending that starts again from inside a step (a runtime error in it, a
//   signal) goes on with the steps not yet run and never repeats one.
// - Steps run newest first (reverse order of registration): what was set up
//   last, on top of the rest, is taken down first.
// - It runs on the thread that ends the program, with the store and the
//   error hook still usable; it must not wait for anything without a bound.
// - A step may find its work already done (an error report closes the
//   tables before its stop box): doing it again must be harmless.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::core {

using CleanupStep = std::function<void()>;
using CleanupId = std::uint64_t;

// Registers a step under a name (for reading, not for lookup); the id
// withdraws it.
CleanupId add_cleanup(std::string name, CleanupStep step);
// Withdraws a step that has not run; an id already run or withdrawn is
// nothing to withdraw.
void remove_cleanup(CleanupId id);
// The names of the steps still to run, oldest first (tests, diagnostics).
std::vector<std::string> pending_cleanups();

// Runs every registered step once, newest first, and leaves the list
// empty: the end of a runtime that a program made and now lets go (its
// process goes on). end_program starts with it.
void run_cleanup_steps();

// Runs every registered step once, newest first, flushes standard output
// and standard error, and ends the process with `status` (std::exit, unless
// a test replaced it; see set_program_exit). Returns only when a
// replacement returns.
void end_program(int status);

// The status of a program that ends on an error: 0 unless the program sets
// another (kvrun: 1). The error system's report ends with it, and so does
// every other ending on an error (a fatal lookup of the object model).
void set_error_status(int status);
int error_status();

// The last act of end_program: std::exit(status) unless replaced. Tests
// replace it to observe an ending and go on (a replacement may return or
// throw); an empty function restores std::exit.
using ProgramExit = std::function<void(int status)>;
void set_program_exit(ProgramExit exit);

}  // namespace kv::core
