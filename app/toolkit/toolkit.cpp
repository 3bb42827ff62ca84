// The toolkit's shared state and the installed backend (see toolkit.hpp).
#include "app/toolkit/toolkit.hpp"

#include <unistd.h>

#include <climits>

#include "app/toolkit/console/console_toolkit.hpp"

namespace kv::toolkit {

void Toolkit::release_hot_key(const RegistryEntry&) {}
void Toolkit::erase_font_def(const RegistryEntry&) {}

void Toolkit::init() {
    error_log_.logging = true;
    set_error_log_file("");
}

void Toolkit::set_error_log_file(std::string_view name) {
    error_log_.file_name = name.empty() ? program_directory() + "/ErrorLog.htm" : std::string(name);
}

namespace {
std::unique_ptr<Toolkit>& installed() {
    static std::unique_ptr<Toolkit> t;
    return t;
}
}  // namespace

Toolkit& toolkit() {
    if (!installed()) installed() = std::make_unique<ConsoleToolkit>();
    return *installed();
}

void set_toolkit(std::unique_ptr<Toolkit> t) { installed() = std::move(t); }

std::string program_directory() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace kv::toolkit
