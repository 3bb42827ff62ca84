// KVLIB's public face, the one header a program includes: kv::Runtime (the
// process's runtime, whose runtime errors come back as kv::Error), the
// dynamic value kv::Value and the version. docs/embedding.md shows its use.
#pragma once

#include <cstdio>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/core/value.hpp"
#include "kvlib/version.hpp"

namespace kv {

// The dynamic value (kvlib/core/value.hpp): nothing, logical, integer,
// decimal, text, date, list (shared) or callable.
using Value = core::Value;
// The arguments of a call: position 0 is the first; asking for one past the
// end is the caller's bug (size() says how many came).
using Args = std::span<const Value>;
// A routine defined in C++.
using NativeRoutine = std::function<Value(Args)>;

// One routine call on the way to an error: its name and the line it was at.
struct Call {
    std::string name;
    int line = 0;
};

// A runtime error, as the error hook was given it. what() is its one-line
// message: "Error BASE/1001  Undefined function: NOSUCH".
class Error : public std::runtime_error {
  public:
    struct Record {
        int severity = 2;
        int gencode = 0;
        int subcode = 0;  // 0 when the error has none
        std::string subsystem;
        std::string description;
        std::string operation;
        std::string filename;
        int oscode = 0;
        std::vector<Call> calls;  // innermost first
    };
    Error(Record record, const std::string& message)
        : std::runtime_error(message), r_(std::move(record)) {}
    ~Error() override;

    int severity() const { return r_.severity; }  // above 1 an error, else a warning
    int gencode() const { return r_.gencode; }    // the kind of error (1 argument, 15 routine, ...)
    int subcode() const { return r_.subcode; }    // which error within the subsystem
    const std::string& subsystem() const { return r_.subsystem; }  // "BASE", "KVLIB", ...
    const std::string& description() const { return r_.description; }
    const std::string& operation() const { return r_.operation; }
    const std::string& filename() const { return r_.filename; }
    int oscode() const { return r_.oscode; }  // the system's error number, or 0
    // The routines running when it happened, innermost first: a script's
    // statements run in "MAIN" at their line.
    const std::vector<Call>& calls() const { return r_.calls; }

  private:
    Record r_;
};

// The process's runtime. Making it installs every KVLIB operation and an
// error hook under which a runtime error reaches the caller of eval,
// run_script or run_file as kv::Error: the call is abandoned, everything it
// switched for its length (frames, private variables, the active server) is
// put back, and the runtime goes on serving the next call. Variables and
// tables keep what the call changed before the error. An error raised
// while another unwinds (by a destructor) is said on standard error
// instead, its operation getting false. The quiet cases are no error: a
// division by zero gives 0, an open refused by another process's lock and a
// refused append lock give false.
//
// One per process: a second Runtime, while or after the first lives, is
// refused with std::logic_error (the runtime's tables belong to the
// process). All calls come from the thread that made it; another thread's
// call is refused with std::logic_error. A program may install its own
// error hook afterwards (this tree's programs install the error system
// with its reports and log); the calls then no longer throw.
//
// Destroying it runs the clean-up steps of the subsystems (tables closed,
// sockets closed, their threads joined) as the end of a script does.
class Runtime {
  public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Makes `routine` callable as NAME from every evaluated text (letter
    // case ignored); defining a name again replaces what it runs. A name
    // that is not a letter or "_" followed by letters, digits and "_" is
    // refused with std::invalid_argument.
    void define(std::string_view name, NativeRoutine routine);

    // The value of one expression ("TWICE(21)", "KV_SERVERS[1][1]").
    Value eval(std::string_view expression);

    // Runs statements, one a line, as kvrun runs a file: in the routine
    // "MAIN", each at its line, with a private scope of its own.
    void run_script(std::string_view text);
    // The same, naming `file` in a syntax error ("hello.kv:14, column 3"
    // instead of "line 14, column 3").
    void run_script(std::string_view text, std::string_view file);
    // The same for a file's text, named by its path; a file that cannot be
    // read is a kv::Error (gencode 21, the file's name in filename()).
    void run_file(const std::string& path);

    // Where PRINT and the console (trace screens, report lines) write:
    // standard output unless the program gives another stream, which it
    // keeps open while the runtime writes to it. nullptr restores standard
    // output.
    void set_output(std::FILE* out);
};

// The value as the runtime shows it: 42, "text", {1, 2}, .T.
std::string show(const Value& v);

// The version of the library the program runs with, "MAJOR.MINOR.PATCH";
// KVLIB_VERSION_MAJOR, _MINOR and _PATCH (version.hpp) the one it was
// compiled against.
const char* version();

// For this tree's programs that build their runtime by hand (velmora):
// registers every subsystem's routines, KV_ON steps and hooks. Only the
// first call does anything, so a test or a program part may call it again
// freely; routines registered after it stay as they were registered. A
// kv::Runtime calls it itself.
void install_routines();

}  // namespace kv
