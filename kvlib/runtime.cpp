// kv::Runtime and kv::Error: the public face over the runtime's registry,
// evaluator and error hook. Under the Runtime's hook a runtime error leaves
// the failing operation as one kv::Error; the guards on the way out put back
// what the call switched.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "kvlib/core/console.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/frames.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/kvlib.hpp"
#include "kvlib/script_file.hpp"
#include "kvlib/subcodes.hpp"

namespace kv {

namespace {

constexpr const char* kScriptFrame = "MAIN";

std::atomic<bool> g_made{false};
std::thread::id g_owner;

Error to_error(const core::ErrorRecord& e) {
    Error::Record r;
    r.severity = e.severity;
    r.gencode = e.gencode;
    r.subcode = e.subcode.value_or(0);
    r.subsystem = e.subsystem;
    r.description = e.description;
    r.operation = e.operation;
    r.filename = e.filename;
    r.oscode = e.oscode;
    const auto chain = core::call_chain();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        r.calls.push_back(Call{std::string(it->name), it->line});
    return Error(std::move(r), core::visible_text(core::error_message(e)));
}

// An error that cannot be thrown: said on standard error, and the failed
// operation gets false, as the error system does with an error inside its
// own report.
core::Value said_on_stderr(const char* when, const core::ErrorRecord& e) {
    const std::string message = core::visible_text(core::error_message(e));
    std::fprintf(stderr, "kvlib: %s: %s\n", when, message.c_str());
    return core::Value::logical(false);
}

core::Value throwing_hook(const core::ErrorRecord& e) {
    core::Value result;
    if (core::quiet_error_result(e, result)) return result;
    // Raised by a guard's destructor while an earlier error unwinds: a
    // second exception would end the process.
    if (std::uncaught_exceptions() > 0) return said_on_stderr("while unwinding an error", e);
    throw to_error(e);
}

// While the clean-up steps run at the end, an error cannot be thrown out of
// the destructor: it is said and the step goes on.
core::Value cleanup_hook(const core::ErrorRecord& e) {
    core::Value result;
    if (core::quiet_error_result(e, result)) return result;
    return said_on_stderr("while cleaning up", e);
}

void check_thread(const char* call) {
    if (std::this_thread::get_id() != g_owner)
        throw std::logic_error(std::string("kv::Runtime::") + call +
                               ": called from a thread other than the one that made the runtime");
}

bool routine_name(std::string_view name) {
    auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    if (name.empty() || !letter(name[0])) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

}  // namespace

// Out of line, so that the type's identity lives in the library.
Error::~Error() = default;

bool read_script_file(const std::string& path, std::string& text, std::string& why, int& error) {
    error = 0;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        error = errno;
        why = std::strerror(error);
        return false;
    }
    char buf[65536];
    std::size_t n;
    bool too_long = false;
    while (!too_long && (n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        text.append(buf, n);
        too_long = text.size() > core::kMaxBuiltSize;
    }
    const bool failed = std::ferror(in) != 0;
    if (failed) error = errno;
    std::fclose(in);
    if (failed) why = std::strerror(error);
    if (too_long) why = "longer than 64 MiB";
    return !failed && !too_long;
}

Runtime::Runtime() {
    if (g_made.exchange(true))
        throw std::logic_error(
            "kv::Runtime: this process has made its runtime already (one per process)");
    g_owner = std::this_thread::get_id();
    core::set_error_hook(throwing_hook);
    install_routines();
}

Runtime::~Runtime() {
    core::set_error_hook(cleanup_hook);
    core::run_cleanup_steps();
    std::fflush(core::print_output());
}

void Runtime::define(std::string_view name, NativeRoutine routine) {
    check_thread("define");
    if (!routine_name(name))
        throw std::invalid_argument(
            "kv::Runtime::define: \"" + std::string(name) +
            "\" is no routine name (a letter or _, then letters, digits, _)");
    if (!routine)
        throw std::invalid_argument("kv::Runtime::define: " + std::string(name) +
                                    " is given no function to run");
    core::register_routine(name, std::move(routine));
}

Value Runtime::eval(std::string_view expression) {
    check_thread("eval");
    return core::eval_text(expression);
}

void Runtime::run_script(std::string_view text) {
    run_script(text, {});
}

void Runtime::run_script(std::string_view text, std::string_view file) {
    check_thread("run_script");
    const core::ProgramRef script = core::parse_script(text, file);
    if (script) core::run_script(*script, kScriptFrame);
}

void Runtime::run_file(const std::string& path) {
    check_thread("run_file");
    std::string text, why;
    int error = 0;
    if (!read_script_file(path, text, why, error)) {
        core::ErrorRecord e;
        e.gencode = core::gencode::Open;
        e.subsystem = subcode::kSubsystem;
        e.subcode = subcode::ScriptFileUnreadable;
        e.description = "Cannot read the script (" + why + ")";
        e.filename = path;
        e.operation = "run_file";
        e.oscode = error;
        core::raise(e);
        return;
    }
    run_script(text, path);
}

void Runtime::set_output(std::FILE* out) {
    check_thread("set_output");
    std::FILE* to = out ? out : stdout;
    core::set_print_output(to);
    core::set_console(std::make_unique<core::TerminalConsole>(to, false));
}

std::string show(const Value& v) {
    return core::show_value(v);
}

const char* version() {
    return KVLIB_VERSION_STRING;
}

}  // namespace kv
