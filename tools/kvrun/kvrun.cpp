// kvrun: runs a KVLIB script, or statements read from standard input (an
// interactive session when that is a terminal). `kvrun --help` tells the
// options and exit statuses; the language and every routine are described
// in docs/kvrun.md, which `--list` reads its argument lists from. Every
// ending (the end of the script or of the input, QUIT(), a usage error, a
// reported error) goes through core's one ending, so the clean-up steps
// subsystems registered run first.
#include "tools/kvrun/kvrun.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <string>

#include "errors/console_start.hpp"
#include "errors/errorsys.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/frames.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/kvlib.hpp"
#include "kvlib/script_file.hpp"
#include "toolkit/routines.hpp"
#include "tools/kvrun/help.hpp"
#include "tools/kvrun/reference.hpp"
#include "tools/kvrun/session.hpp"
#include "tools/kvrun/show_state.hpp"

// The reference and the state tables' names, built in (generated from
// docs/kvrun.md and docs/state.md).
extern const char kvrun_reference[];
extern const std::size_t kvrun_reference_size;
extern const char kvrun_state[];
extern const std::size_t kvrun_state_size;

namespace {

constexpr const char* kUsage = "usage: kvrun [--console PATH] [--errorlog PATH] [FILE]";

constexpr const char* kHelp = R"(usage: kvrun [--console PATH] [--errorlog PATH] [FILE]
       kvrun --list [NAME | PREFIX*] | --help

Runs the KVLIB script FILE. Without FILE, runs the statements read from
standard input; when that is a terminal, as an interactive session: a
prompt, line editing, Tab completion of names, a history kept in
$XDG_STATE_HOME/kvrun/history (else ~/.local/state/kvrun/history), the
value of each statement shown, and after an error a short report and the
prompt again. HELP() tells how to start. Ctrl-C stops the running
statement. QUIT() or the end of input (Ctrl-D) ends the session.

Options:
  --console PATH   write the runtime's console output (trace screens and
                   console lines) to PATH instead of standard output
  --errorlog PATH  append runtime errors to the HTML error log PATH
                   (default: ErrorLog.htm in the current directory; the
                   interactive session writes a log only when given one)
  --list           print every routine a script can call, one a line,
                   with its arguments
  --list NAME      print the routine's arguments, result and what it does;
  --list PREFIX*   the same for every routine whose name begins with PREFIX
  -h, --help       print this help

Exit status:
  0  the script or the input ended, or QUIT() was called
  1  a runtime error or a syntax error ended the run (never in the
     interactive session)
  2  a usage error, a file that cannot be read (or longer than 64 MiB),
     an error log (--errorlog) that cannot be written, or output
     (standard output, the console file) that could not be written

The reference (the language, every routine, worked examples) is
docs/kvrun.md in the sources, share/doc/kvlib/kvrun.md once installed.
)";
constexpr int kReportedErrorStatus = 1;
constexpr const char* kFrameName = "MAIN";

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "kvrun: %s (%s)\n", message.c_str(), kUsage);
    kv::core::end_program(2);
    std::exit(2);  // a test's exit that returned
}

std::string default_errorlog() {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return "ErrorLog.htm";
    return std::string(cwd) + "/ErrorLog.htm";
}

// Whether a file can be written: an existing one must allow it, a new one
// needs a directory that allows it. Nothing is created.
bool writable(const std::string& path, std::string& why) {
    if (path.find('\0') != std::string::npos) {
        why = "a file name holds no NUL byte";
        return false;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            why = std::strerror(EISDIR);
            return false;
        }
        if (::access(path.c_str(), W_OK) == 0) return true;
        why = std::strerror(errno);
        return false;
    }
    if (errno != ENOENT) {
        why = std::strerror(errno);
        return false;
    }
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (::access(dir.c_str(), W_OK | X_OK) == 0) return true;
    why = std::strerror(errno);
    return false;
}

// Output that could not be written is said on standard error: a script
// whose output went nowhere has not done its work.
int check_output(std::FILE* out, const char* what, int status) {
    if (std::fflush(out) == 0 && !std::ferror(out)) return status;
    const int error = errno;
    std::fprintf(stderr, "kvrun: cannot write %s: %s\n", what, std::strerror(error ? error : EIO));
    return 2;
}

// The file's statements in the runtime's "MAIN"; a syntax error or a
// runtime error is reported by the error system, which ends the program.
int run_file(kv::Runtime& runtime, const std::string& path) {
    std::string source, why;
    int error = 0;
    if (!kv::read_script_file(path, source, why, error)) {
        std::fprintf(stderr, "kvrun: cannot read %s: %s\n", path.c_str(), why.c_str());
        return 2;
    }
    runtime.run_script(source, path);
    return 0;
}

// A definition operation that did nothing because of the flags is said once
// per operation on standard error, with the script's line: a program that
// sets no flag otherwise stops at "nothing happened".
void note_ignored_definitions(const std::string& script) {
    kv::core::set_ignored_definition_listener([script](const kv::core::IgnoredDefinition& d) {
        static std::set<std::string, std::less<>> noted;
        if (!noted.insert(std::string(d.operation)).second) return;
        const auto chain = kv::core::call_chain();
        std::string where = script.empty() ? "line" : script;
        if (!chain.empty())
            where += (script.empty() ? " " : ":") + std::to_string(chain.front().line);
        const std::string flag(kv::core::table_name(d.flag));
        std::fprintf(
            stderr, "kvrun: %s: note: %.*s did nothing: %s is %lld; %s := %lld defines %.*s\n",
            where.c_str(), static_cast<int>(d.operation.size()), d.operation.data(), flag.c_str(),
            static_cast<long long>(d.value), flag.c_str(), static_cast<long long>(d.wanted),
            static_cast<int>(d.defines.size()), d.defines.data());
    });
}

// `--list NAME` or `--list PREFIX*`: each routine's line with what it does;
// a name no routine has is a usage error that names the nearest.
int describe(const std::string& wanted) {
    const auto lines = kv::kvrun::describe_routines(wanted);
    for (const std::string& l : lines) std::printf("%s\n", l.c_str());
    if (!lines.empty()) return 0;
    std::string near;
    for (const std::string& n : kv::kvrun::nearest_names(wanted))
        near += (near.empty() ? "" : ", ") + n;
    std::fprintf(stderr,
                 "kvrun: no routine %s%s%s (kvrun --list PREFIX* lists those that begin so)\n",
                 wanted.c_str(), near.empty() ? "" : "; nearest: ", near.c_str());
    return 2;
}

// Every registered routine, one a line, with the arguments the reference
// gives it.
void list_routines() {
    const auto entries =
        kv::kvrun::reference_routines(std::string_view(kvrun_reference, kvrun_reference_size));
    for (const std::string& name : kv::core::routine_names()) {
        std::string line = name + "(...)";
        for (const auto& e : entries)
            if (e.name == name) {
                line = e.signature;
                break;
            }
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace

namespace kv::kvrun {

int run(int argc, char** argv) {
    std::string file, console_path, errorlog_path, list_what;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--console") {
            if (++i >= argc) usage_error("--console needs a path");
            console_path = argv[i];
        } else if (a == "--errorlog") {
            if (++i >= argc || !*argv[i]) usage_error("--errorlog needs a path");
            errorlog_path = argv[i];
        } else if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            kv::core::end_program(0);
            return 0;
        } else if (a == "--list") {
            list = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') list_what = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            usage_error("unknown option " + a);
        } else if (!file.empty()) {
            usage_error("one script at a time (" + file + " and " + a + ")");
        } else {
            file = a;
        }
    }

    if (list && !file.empty()) usage_error("--list takes one name (" + file + ")");

    std::string why;
    if (!errorlog_path.empty() && !writable(errorlog_path, why)) {
        std::fprintf(stderr, "kvrun: cannot write the error log %s: %s\n", errorlog_path.c_str(),
                     why.c_str());
        kv::core::end_program(2);
        return 2;
    }

    kv::errors::ConsoleStart start;
    start.program = "kvrun";
    start.console_path = console_path;
    // Statements read from a pipe or a file on standard input leave no keys
    // there for the trace screens to wait for: those must not eat the script.
    start.keys_from_stdin = !file.empty() || isatty(STDIN_FILENO);
    start.exit_code = kReportedErrorStatus;
    // A script's log belongs where the script runs, not beside kvrun: the
    // error log's start-up (here, or again in a script) names it so.
    start.error_log = errorlog_path.empty() ? default_errorlog() : errorlog_path;
    start.call_chain_on_stderr = true;
    const kv::errors::ConsoleProgram program = kv::errors::start_console_program(start);
    if (!program.console) return 2;
    kv::toolkit::register_toolkit_routines();
    kv::kvrun::register_show_state(std::string_view(kvrun_state, kvrun_state_size));
    kv::core::register_routine("QUIT", [](kv::core::Args) {
        // An error in a clean-up step ends the program, even in the session.
        kv::errors::set_return_to_prompt(false);
        kv::core::end_program(0);
        return kv::core::Value();
    });
    kv::kvrun::set_help_reference(std::string_view(kvrun_reference, kvrun_reference_size));
    kv::kvrun::register_help();
    if (list && !list_what.empty()) {
        const int status = describe(list_what);
        kv::core::end_program(status);
        return status;
    }
    if (list) {
        list_routines();
        kv::core::end_program(0);
        return 0;
    }
    note_ignored_definitions(file);
    // A script's error names its file at each line of the call chain.
    kv::errors::set_call_chain_file(file);
    int status = !file.empty() ? run_file(*program.runtime, file)
                 : isatty(STDIN_FILENO)
                     ? run_interactive(kFrameName, {kv::version(), !errorlog_path.empty()})
                     : run_piped(kFrameName);
    status = check_output(stdout, "standard output", status);
    if (program.console != stdout)
        status = check_output(program.console, "the console file", status);
    kv::core::end_program(status);
    return status;
}

}  // namespace kv::kvrun
