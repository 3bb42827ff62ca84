// The HTML error log (see html_log.hpp). Plain POSIX files: the handle is
// the descriptor, and the set of descriptors opened here tells a handle
// from any other number.
#include "errors/html_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "app/toolkit/toolkit.hpp"
#include "kvlib/core/text.hpp"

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

std::vector<int>& open_handles() {
    static std::vector<int> handles;
    return handles;
}

bool logging_on() {
    return kv::toolkit::toolkit().error_log().logging;
}

bool is_handle(int handle) {
    if (handle <= 0) return false;
    std::lock_guard<std::mutex> lock(handles_mutex());
    const auto& h = open_handles();
    return std::find(h.begin(), h.end(), handle) != h.end();
}

// Takes a descriptor this module opened into the set of handles. Handles
// are above 0, so a file that got descriptor 0 (standard input was closed)
// moves to another one.
int adopt(int fd) {
    if (fd == 0) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
        ::close(fd);
        fd = moved;
    }
    if (fd <= 0) return -1;
    std::lock_guard<std::mutex> lock(handles_mutex());
    open_handles().push_back(fd);
    return fd;
}

// A program may write a path with "\" separators.
std::string native_path(std::string_view name) {
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Writes all of it; a failing write gives up quietly, since the log is the
// last resort and nothing could report its own failure.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void write_line(int handle, std::string_view text) {
    if (!logging_on() || !is_handle(handle)) return;
    std::string line(text);
    line += kCrLf;
    write_all(handle, line);
}

}  // namespace

int html_errorlog() {
    if (!logging_on()) return -1;
    const std::string name = kv::toolkit::toolkit().error_log().file_name;
    const std::string path = native_path(name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // The name as the program set it, so that a failure names that.
        const int handle = html_ini(name, kLogTitle);
        if (handle > 0) html_line(handle);
        return handle;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    if (::lseek(fd, 0, SEEK_END) < 0) {
        ::close(fd);
        return -1;
    }
    return adopt(fd);
}

int html_ini(std::string_view file_name, std::string_view title) {
    if (!logging_on()) return -1;
    const std::string path = native_path(file_name);
    const int handle = adopt(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (handle < 0) {
        kv::toolkit::toolkit().msg_stop("Can`t open errorlog file " + std::string(file_name),
                                        "Error", false);
        return -1;
    }
    std::string header = "<HTML><HEAD><TITLE>";
    header += title;
    header += "</TITLE></HEAD>";
    header += kLogStyle;
    header += "<BODY>";
    write_line(handle, header);
    write_line(handle, "<H1 Align=Center>" + std::string(title) + "</H1><BR>");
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
    write_all(handle, "</BODY></HTML>");
    {
        std::lock_guard<std::mutex> lock(handles_mutex());
        auto& h = open_handles();
        h.erase(std::find(h.begin(), h.end(), handle));
    }
    ::close(handle);
}

std::string html_text(std::string_view outside) {
    std::string out;
    out.reserve(outside.size());
    for (char c : outside) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace kv::errors
