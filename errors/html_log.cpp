// The HTML error log (see html_log.hpp). Plain POSIX files: the handle is
// the descriptor, and the set of descriptors opened here tells a handle
// from any other number.
//
// The file is opened for appending, and what is written through a handle
// is kept until its HTML_END and then written by one write(2): an entry
// lands whole at the end of the file even when processes that fail at
// once could not all have the lock, and no writer can overwrite another.
#include "errors/html_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "errors/subcodes.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/text.hpp"
#include "toolkit/properties.hpp"
#include "toolkit/toolkit.hpp"

namespace kv::errors {

const std::string_view kLogStyle =
    "<style> body{ font-family: sans-serif;background-color: #ffffff;font-size: 75%;color: "
    "#000000;}h1{font-family: sans-serif;font-size: 150%;color: #0000cc;font-weight: "
    "bold;background-color: #f0f0f0;}.updated{font-family: sans-serif;color: #cc0000;font-size: "
    "110%;}.normaltext{font-family: sans-serif;font-size: 100%;color: #000000;font-weight: "
    "normal;text-transform: none;text-decoration: none;}</style>";

namespace {

constexpr const char* kCrLf = "\r\n";

std::mutex& handles_mutex() {
    static std::mutex m;
    return m;
}

// An open handle: the file's name (for a report) and what was written
// through it and not yet put in the file.
struct OpenLog {
    std::string path;
    std::string pending;
};

std::map<int, OpenLog>& open_handles() {
    static std::map<int, OpenLog> handles;
    return handles;
}

// Kept for one write up to this size; a handle that is never ended cannot
// hold more than this in memory.
constexpr std::size_t kMaxPending = 1 << 20;

struct LogSettings {
    ErrorLogSettings log;
    std::string configured_name;
};

LogSettings& log_settings() {
    static LogSettings s;
    return s;
}

bool logging_on() {
    return error_log().logging;
}

bool is_handle(int handle) {
    if (handle <= 0) return false;
    std::lock_guard<std::mutex> lock(handles_mutex());
    return open_handles().count(handle) != 0;
}

// Says once in the life of the process, on standard error, that the log
// cannot be written and why: the log is the last resort, so nothing else
// could say it, and a report that is lost in silence is lost for good.
void say_unwritable(const std::string& path, int code) {
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stderr, "%s: cannot write the error log %s: %s\n", program_invocation_short_name,
                 kv::core::visible_text(path).c_str(), std::strerror(code));
    std::fflush(stderr);
}

// Writes all of it; false (errno telling why) when the system refuses.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Puts what a handle holds into the file, in one write.
void flush(int handle, OpenLog& log) {
    if (log.pending.empty()) return;
    if (!write_all(handle, log.pending)) say_unwritable(log.path, errno);
    log.pending.clear();
}

// A handle that is never ended keeps its lines until the program ends.
void flush_every_handle() {
    std::lock_guard<std::mutex> lock(handles_mutex());
    for (auto& [handle, log] : open_handles()) flush(handle, log);
}

// Takes a descriptor this module opened into the set of handles. Handles
// are above 0, so a file that got descriptor 0 (standard input was closed)
// moves to another one.
int adopt(int fd, const std::string& path) {
    if (fd == 0) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
        ::close(fd);
        fd = moved;
    }
    if (fd <= 0) return -1;
    static const auto step = kv::core::add_cleanup("write the error log", flush_every_handle);
    (void)step;
    std::lock_guard<std::mutex> lock(handles_mutex());
    open_handles()[fd] = OpenLog{path, {}};
    return fd;
}

// A program may write a path with "\" separators.
std::string native_path(std::string_view name) {
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

void write_text(int handle, std::string_view text) {
    if (!logging_on() || handle <= 0) return;
    std::lock_guard<std::mutex> lock(handles_mutex());
    const auto it = open_handles().find(handle);
    if (it == open_handles().end()) return;
    it->second.pending += text;
    if (it->second.pending.size() >= kMaxPending) flush(handle, it->second);
}

void write_line(int handle, std::string_view text) {
    std::string line(text);
    line += kCrLf;
    write_text(handle, line);
}

// How long a process waits for another one's entry before it writes its
// own without the lock: a handle a program never ends holds the lock until
// its process ends, and a report must not wait for that.
constexpr int kLockWaitMs = 5000;

// The whole file locked for this descriptor, waiting a bounded time; false
// when the wait gave up. The lock belongs to the open file description (not
// to the process), so two handles of one process exclude each other too,
// and it goes with the last close of the handle, or with the process.
bool lock_log(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (int waited = 0; waited < kLockWaitMs; waited += 10) {
        if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        ::usleep(10 * 1000);
    }
    return false;
}

// The log file opened for appending, created when missing and locked;
// never emptied here. `made` tells whether this open created it, `locked`
// whether the lock was had. A name with a NUL byte names no file (the
// system would take the part before it): -1.
struct LogOpen {
    int fd = -1;
    bool made = false;
    bool locked = false;
};
LogOpen open_locked(std::string_view file_name) {
    LogOpen o;
    if (file_name.find('\0') != std::string_view::npos) return o;
    const std::string path = native_path(file_name);
    constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC;
    o.fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    o.made = o.fd >= 0;
    if (o.fd < 0 && errno == EEXIST) o.fd = ::open(path.c_str(), kFlags | O_CREAT, 0644);
    if (o.fd < 0) return o;
    o.locked = lock_log(o.fd);
    return o;
}

void write_header(int handle, std::string_view title) {
    std::string header = "<HTML><HEAD><TITLE>";
    header += title;
    header += "</TITLE></HEAD>";
    header += kLogStyle;
    header += "<BODY>";
    write_line(handle, header);
    write_line(handle, "<H1 Align=Center>" + std::string(title) + "</H1><BR>");
}

[[nodiscard]] int cannot_open(std::string_view file_name) {
    kv::toolkit::toolkit().msg_stop("Can`t open errorlog file " + kv::core::visible_text(file_name),
                                    "Error", false);
    return -1;
}

}  // namespace

ErrorLogSettings& error_log() {
    return log_settings().log;
}

void start_error_log() {
    error_log().logging = true;
    set_error_log_file(log_settings().configured_name);
}

void set_error_log_file(std::string_view name) {
    error_log().file_name =
        name.empty() ? program_directory() + "/ErrorLog.htm" : std::string(name);
}

void configure_error_log_file(std::string name) {
    log_settings().configured_name = std::move(name);
}

std::string program_directory() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

int html_errorlog() {
    if (!logging_on()) return -1;
    // The name as the program set it, so that a failure names that.
    const std::string name = error_log().file_name;
    // Whether the file is new is decided under the lock: of processes that
    // fail at once, only the first writes the header, and every entry
    // follows the one before it.
    const LogOpen o = open_locked(name);
    const int open_errno = errno;
    const int handle = adopt(o.fd, name);
    if (handle < 0) {
        // A file that could not be created gets the stop box; one that is
        // there and cannot be opened is said on standard error.
        struct stat st;
        const bool exists =
            name.find('\0') == std::string::npos && ::stat(native_path(name).c_str(), &st) == 0;
        if (!exists) return cannot_open(name);
        say_unwritable(name, open_errno);
        return -1;
    }
    struct stat st;
    if (::fstat(handle, &st) != 0) {
        html_end(handle);
        return -1;
    }
    // The header goes first into a file that is empty under the lock: a
    // new one, or one left empty by a full disk. Under the lock the size is
    // the whole story, even for the process that made the file: between its
    // create and its lock another one may have opened the file, had the
    // lock first and written the header with its entry. Without the lock
    // (the wait gave up), only the maker of a file still empty writes it;
    // an empty file it did not make is another's, which is writing its
    // header now, with its entry in one write.
    if (st.st_size == 0 && (o.locked || o.made)) {
        write_header(handle, kLogTitle);
        html_line(handle);
    }
    return handle;
}

int html_ini(std::string_view file_name, std::string_view title) {
    if (!logging_on()) return -1;
    const int handle = adopt(open_locked(file_name).fd, std::string(file_name));
    if (handle < 0 || ::ftruncate(handle, 0) != 0) {
        if (handle > 0) html_end(handle);
        return cannot_open(file_name);
    }
    write_header(handle, title);
    return handle;
}

void html_linetext(int handle, std::string_view text) {
    write_line(handle, std::string(kv::core::trim_trailing(text)) + "<BR>");
}

void html_line(int handle) {
    write_line(handle, "<HR>");
}

void html_end(int handle) {
    if (!logging_on() || !is_handle(handle)) return;
    write_text(handle, "</BODY></HTML>");
    {
        std::lock_guard<std::mutex> lock(handles_mutex());
        auto& h = open_handles();
        const auto it = h.find(handle);
        if (it == h.end()) return;
        flush(handle, it->second);
        h.erase(it);
    }
    ::close(handle);
}

std::string html_text(std::string_view outside) {
    std::string out;
    out.reserve(outside.size());
    for (char c : kv::core::visible_text(outside)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

using kv::core::Args;
using kv::core::Value;

// A handle given by a program: a number that is not a whole number, or too
// large to be a descriptor, is no handle.
int handle_argument(const Value& v) {
    std::int64_t n;
    if (!v.whole_number(n) || n <= 0 || n > INT_MAX) return -1;
    return static_cast<int>(n);
}

Value log_argument_error(const char* operation, const char* wanted, Args a) {
    std::string got;
    for (std::size_t i = 0; i < a.size(); ++i) got += (i ? ", " : "") + kv::core::show_value(a[i]);
    return kv::core::raise_error(
        kv::core::gencode::Argument, subcode::LogArgument, "Argument error",
        std::string(operation) + " expects " + wanted + ", not (" + got + ")", "KVLIB");
}

// The routines that take a handle and nothing else.
void register_handle_routine(const char* name, void (*op)(int)) {
    kv::core::register_routine(name, [name, op](Args a) {
        const Value& h = kv::core::arg(a, 0);
        if (!h.is_number()) return log_argument_error(name, "a file handle (number)", a);
        op(handle_argument(h));
        return Value();
    });
}

}  // namespace

void register_html_log_routines() {
    using kv::core::arg;
    kv::core::register_routine("HTML_ERRORLOG",
                               [](Args) { return Value::integer(html_errorlog()); });
    kv::core::register_routine("HTML_INI", [](Args a) {
        if (!arg(a, 0).is_text() || !arg(a, 1).is_text())
            return log_argument_error("HTML_INI", "a file name and a title (texts)", a);
        return Value::integer(html_ini(arg(a, 0).as_text(), arg(a, 1).as_text()));
    });
    kv::core::register_routine("HTML_LINETEXT", [](Args a) {
        if (!arg(a, 0).is_number() || !arg(a, 1).is_text())
            return log_argument_error("HTML_LINETEXT", "a file handle (number) and a text", a);
        html_linetext(handle_argument(arg(a, 0)), arg(a, 1).as_text());
        return Value();
    });
    register_handle_routine("HTML_LINE", html_line);
    register_handle_routine("HTML_END", html_end);
    kv::core::register_routine("INIT", [](Args) {
        start_error_log();
        kv::toolkit::toolkit().init();
        return Value();
    });
    kv::core::register_routine("_SETERRORLOGFILE", [](Args a) {
        const Value& name = arg(a, 0);
        if (!name.is_nil() && !name.is_text())
            return kv::toolkit::toolkit_error(
                kv::toolkit::subcode::WrongArgument, "Argument error",
                "_SETERRORLOGFILE expects a text as argument 1 (file name), not " +
                    kv::toolkit::kind_phrase(name));
        set_error_log_file(name.is_nil() ? std::string_view() : name.as_text());
        return Value();
    });
}

}  // namespace kv::errors
