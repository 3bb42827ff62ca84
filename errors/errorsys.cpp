// The error system (see errorsys.hpp): the hook, the report of an error in
// the log and the stop box, and the end of the process.
#include "errors/errorsys.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "errors/html_log.hpp"
#include "errors/step_map.hpp"
#include "errors/subcodes.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/core/frames.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/text.hpp"
#include "toolkit/properties.hpp"
#include "toolkit/toolkit.hpp"

namespace kv::errors {

using namespace kv::core;

namespace {

constexpr const char* kCrLf = "\r\n";

struct Settings {
    bool detail = true;
    std::atomic<bool> network_error{false};  // the quiet cases may arise on any thread
    Clock clock;
    bool chain_on_stderr = false;
    std::string chain_file;  // named in the call chain's lines, when set
    bool return_to_prompt = false;
    bool short_reports = false;
    bool log_short_reports = true;
};

Settings& settings() {
    static Settings s;
    return s;
}

// The report this thread is making, if any.
struct Reporting {
    bool active = false;
    bool shown = false;  // the stop box is up or was
    int nested = 0;      // errors raised while reporting
    std::string first_message;
};
thread_local Reporting t_reporting;

// One report at a time in the process: an error on another thread waits
// here while this one reports and ends the process. Never destroyed, since
// the process may end while it is held.
std::mutex& report_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

class ReportGuard {
  public:
    explicit ReportGuard(std::string first_message) : lock_(report_mutex()) {
        t_reporting = Reporting{true, false, 0, std::move(first_message)};
    }
    ~ReportGuard() { t_reporting = Reporting{}; }
    ReportGuard(const ReportGuard&) = delete;
    ReportGuard& operator=(const ReportGuard&) = delete;

  private:
    std::unique_lock<std::mutex> lock_;
};

void write_stderr(std::string_view text) {
    const std::string line = visible_text(text);
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}

// Through core's one ending, with the status this program chose.
[[noreturn]] void end_process() {
    const int code = kv::core::error_status();
    kv::core::end_program(code);
    std::exit(code);  // a test's exit that returned
}

std::string message_with_oscode(const ErrorRecord& e) {
    std::string m = errormessage(e);
    if (e.oscode != 0) m += " (DOS Error " + std::to_string(e.oscode) + ")";
    return m;
}

std::tm local_now() {
    if (settings().clock) return settings().clock();
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

std::string formatted(const std::tm& t, const char* format) {
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &t);
    return std::string(buf, n);
}

struct FrameCopy {
    std::string name;
    int line;
};

// The frames from the failing routine outwards, up to the first one without
// a name. Copied, so that nothing the report does can leave a dangling name.
std::vector<FrameCopy> frames_outwards() {
    std::vector<FrameCopy> out;
    const auto chain = call_chain();
    for (auto it = chain.rbegin(); it != chain.rend() && !it->name.empty(); ++it)
        out.push_back(FrameCopy{std::string(it->name), it->line});
    return out;
}

// "  in NAME, line N" (or "FILE:N") for each frame, innermost first.
std::string chain_lines(const std::vector<FrameCopy>& frames) {
    std::string text;
    for (const auto& f : frames) {
        text += "\n  in " + f.name;
        if (f.line <= 0) continue;
        const std::string& file = settings().chain_file;
        text += file.empty() ? ", line " + std::to_string(f.line)
                             : ", " + file + ":" + std::to_string(f.line);
    }
    return text;
}

void write_call_chain(const std::vector<FrameCopy>& frames) {
    if (frames.empty()) return;
    write_stderr("Call chain, innermost first:" + chain_lines(frames));
}

// An error raised while this thread reports another one.
Value nested_error(const ErrorRecord& e) {
    Reporting& r = t_reporting;
    ++r.nested;
    write_stderr("Error while reporting a runtime error: " + message_with_oscode(e));
    if (r.nested >= kMaxNestedErrors) {
        if (!r.shown) write_stderr(r.first_message);
        end_process();
    }
    return Value::logical(false);
}

[[noreturn]] void show_and_end(std::string_view report, const ErrorRecord* e) {
    auto& tk = kv::toolkit::toolkit();
    // A copy: releasing an entry may change the registry.
    const std::vector<kv::toolkit::RegistryEntry> registry = tk.registry();
    for (const auto& entry : registry) {
        if (entry.kind == kv::toolkit::kind::HotKey)
            tk.release_hot_key(entry);
        else if (entry.kind == kv::toolkit::kind::Font)
            tk.erase_font_def(entry);
    }
    close_all_tables();
    const std::vector<FrameCopy> frames = frames_outwards();
    t_reporting.shown = true;
    const std::string text = settings().detail || !e ? std::string(report) : errormessage(*e);
    tk.stop_timers();
    tk.msg_stop(text, kStopTitle, false);
    if (settings().chain_on_stderr) write_call_chain(frames);
    if (settings().return_to_prompt) throw ErrorReported{};
    end_process();
}

// Appends the error's entry to the log; the report text for the stop box:
// the message, then the step map's text of each frame.
std::string log_entry(const std::string& message, const std::vector<FrameCopy>& frames,
                      bool write) {
    const int handle = write ? html_errorlog() : -1;
    const std::tm now = local_now();
    if (write) {
        html_linetext(handle, "<p class=\"updated\">Date: " + formatted(now, "%m/%d/%y") + "  " +
                                  "Time: " + formatted(now, "%H:%M:%S"));
        html_linetext(handle, html_text(message) + "</p>");
        html_linetext(handle, std::string("Error Details:") + kCrLf);
    }
    std::string report = message + kCrLf + kCrLf + "Error Details:" + kCrLf;
    for (const auto& f : frames) {
        const std::string text = kv_esmap(f.name, f.line);
        if (trim_blanks(text).empty()) continue;
        report += text;
        if (write) html_linetext(handle, html_text(text));
    }
    if (write) {
        html_line(handle);
        html_end(handle);
    }
    return report;
}

// The session's report: the message and where, back at the prompt; in the
// log only when the session was given one.
[[noreturn]] void short_report(const std::string& message, const std::vector<FrameCopy>& frames) {
    log_entry(message, frames, settings().log_short_reports);
    close_all_tables();
    t_reporting.shown = true;
    write_stderr(message + chain_lines(frames));
    throw ErrorReported{};
}

[[noreturn]] void report(const ErrorRecord& e) {
    const std::string message = message_with_oscode(e);
    ReportGuard guard(message);
    const std::vector<FrameCopy> frames = frames_outwards();
    if (settings().short_reports && settings().return_to_prompt) short_report(message, frames);
    const std::string report = log_entry(message, frames, true);
    show_and_end(report, &e);
}

}  // namespace

void errorsys() {
    set_error_hook([](const ErrorRecord& e) { return deferror(e); });
    start_error_log();
    kv::toolkit::toolkit().init();
}

Value deferror(const ErrorRecord& e) {
    Value quiet;
    if (quiet_error_result(e, quiet)) {
        if (e.gencode != gencode::ZeroDivisor) settings().network_error = true;
        return quiet;
    }
    if (t_reporting.active) return nested_error(e);
    report(e);
}

std::string errormessage(const ErrorRecord& e) {
    return error_message(e);
}

void showerror(std::string_view report, const ErrorRecord* e) {
    if (t_reporting.active) show_and_end(report, e);
    ReportGuard guard(e ? message_with_oscode(*e) : std::string(report));
    show_and_end(report, e);
}

bool lshowdetailerror() {
    return settings().detail;
}

bool lshowdetailerror(bool new_value) {
    const bool before = settings().detail;
    settings().detail = new_value;
    return before;
}

bool network_error() {
    return settings().network_error;
}

void set_exit_code(int code) {
    kv::core::set_error_status(code);
}
int exit_code() {
    return kv::core::error_status();
}

void set_clock(Clock clock) {
    settings().clock = std::move(clock);
}

void set_call_chain_on_stderr(bool on) {
    settings().chain_on_stderr = on;
}

void set_return_to_prompt(bool on) {
    settings().return_to_prompt = on;
}

void set_short_reports(bool on, bool log) {
    settings().short_reports = on;
    settings().log_short_reports = log;
}

void set_call_chain_file(std::string file) {
    settings().chain_file = std::move(file);
}

void install() {
    register_step_map_routines();
    register_html_log_routines();
    register_command("ERRORSYS", errorsys);
    register_routine("_LSHOWDETAILERROR", [](Args a) {
        const Value& v = arg(a, 0);
        if (v.is_nil()) return Value::logical(lshowdetailerror());
        if (!v.is_logical())
            return raise_error(gencode::Argument, subcode::DetailArgument, "Argument error",
                               "_LSHOWDETAILERROR expects a logical, not " + show_value(v),
                               "KVLIB");
        return Value::logical(lshowdetailerror(v.as_logical()));
    });
    // A program has no error record of its own to hand over: SHOWERROR from
    // an evaluated text shows its report and ends the process.
    register_routine("SHOWERROR", [](Args a) {
        const Value& report = arg(a, 0);
        if (!report.is_text() || !arg(a, 1).is_nil())
            return raise_error(gencode::Argument, subcode::ShowErrorArgument, "Argument error",
                               "SHOWERROR expects a report (text) and no error record, not " +
                                   show_value(report) +
                                   (a.size() > 1 ? " and " + show_value(arg(a, 1)) : ""),
                               "KVLIB");
        showerror(report.as_text(), nullptr);
    });
}

}  // namespace kv::errors
