// The toolkit's shared state and the installed backend (see toolkit.hpp).
#include "app/toolkit/toolkit.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "app/toolkit/console/console_toolkit.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/text.hpp"

namespace kv::toolkit {

void Toolkit::release_hot_key(const RegistryEntry&) {}
void Toolkit::erase_font_def(const RegistryEntry&) {}
void Toolkit::stop_timers() {}

void Toolkit::init() {
    error_log_.logging = true;
    set_error_log_file(configured_log_name_);
}

void Toolkit::set_error_log_file(std::string_view name) {
    error_log_.file_name = name.empty() ? program_directory() + "/ErrorLog.htm" : std::string(name);
}

void Toolkit::add_icon(std::string_view name, const char* const* xpm) {
    icons_[kv::core::upper_ascii(name)] = xpm;
}

const char* const* Toolkit::icon(std::string_view name) const {
    auto it = icons_.find(kv::core::upper_ascii(name));
    return it == icons_.end() ? nullptr : it->second;
}

void Toolkit::set_process_end(ProcessEnd end) {
    process_end_ = std::move(end);
}

void Toolkit::end_process(int code) {
    if (process_end_) {
        process_end_(code);
        return;
    }
    std::exit(code);
}

void Toolkit::release_program(int code) {
    kv::core::close_all_tables();
    end_process(code);
}

void Toolkit::register_control(std::string kind, std::string name) {
    controls_.push_back(RegistryEntry{std::move(kind), std::move(name)});
}

namespace {
// Never destroyed: the process may end (std::exit after a reported error)
// from inside one of the toolkit's own event handlers, and a backend must not
// be torn down under it then. A program that ends normally releases its
// windows itself first.
std::unique_ptr<Toolkit>& installed() {
    static auto* t = new std::unique_ptr<Toolkit>;
    return *t;
}
}  // namespace

Toolkit& toolkit() {
    if (!installed()) installed() = std::make_unique<ConsoleToolkit>();
    return *installed();
}

void set_toolkit(std::unique_ptr<Toolkit> t) {
    installed() = std::move(t);
}

std::string program_directory() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace kv::toolkit
