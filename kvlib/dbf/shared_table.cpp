// The runtime's shared table (see shared_table.hpp).
#include "kvlib/dbf/shared_table.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "kvlib/core/console.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/dbf/dbf.hpp"
#include "kvlib/dbf/report.hpp"
#include "kvlib/dbf/subcodes.hpp"
#include "kvlib/dbf/table.hpp"

namespace kv::dbf {

namespace {

using core::Value;
namespace slot = core::slot;

// The tables the runtime knows, made when they are missing.
const Layout* known_layout(std::string_view file_name) {
    if (core::equal_nocase(file_name, kRegistryFile)) return &registry_layout();
    if (core::equal_nocase(file_name, "KV2.DBF")) return &exchange_layout();
    return nullptr;
}

// Why a shared path names no directory, in the words of its cause.
std::string shared_path_fault(int code) {
    switch (code) {
        case ENOENT: return "Shared path does not exist";
        case ENOTDIR: return "Shared path is not a directory";
        case ENAMETOOLONG: return "Shared path is too long";
        case EACCES: return "Shared path may not be searched";
        case ELOOP: return "Shared path holds a loop of links";
        default: return "Shared path cannot be used";
    }
}

// VETOPATH.TXT names a directory: anything longer is no path.
constexpr std::size_t kVetoPathLimit = 64 * 1024;

}  // namespace

const Layout& registry_layout() {
    // Each entry holds the name, the width in a new table and the least width accepted in an
    // existing one: KV_F1 is made 50 wide but passes from 1.
    static const Layout l = {{"KV_F1", 50, 1}, {"KV_F2", 20, 1}, {"KV_F3", 50, 1}};
    return l;
}

const Layout& exchange_layout() {
    // KV_R4 and KV_R5 have a minimum equal to their width, so an existing table with narrower ones
    // is refused.
    static const Layout l = {{"OP_CODE", 1, 1}, {"KV_R1", 50, 1},  {"KV_R2", 50, 1},
                             {"KV_R3", 254, 1}, {"KV_R4", 10, 10}, {"KV_R5", 5, 5}};
    return l;
}

namespace {

// The last table name and shared path joined: a program opens the same
// table step after step, and joins them once.
struct JoinedPath {
    std::string name, shared, path;
    const Layout* layout = nullptr;  // known_layout of the name
};
JoinedPath& last_joined() {
    static JoinedPath j;
    return j;
}

// The path of the shared table (see shared_table_path), in last_joined();
// nullptr after reporting.
const std::string* joined_table_path(const Value& file_name) {
    const Value shared = core::sysmem(slot::SharedPath);
    const std::string_view shared_text = shared.is_text() ? shared.as_text() : std::string_view();
    JoinedPath& last = last_joined();
    const bool same = file_name.is_text() && !last.path.empty() &&
                      file_name.as_text() == last.name && shared_text == last.shared;
    if (!same) {
        const std::string name = core::trace_text(file_name);
        // A NUL byte would end the name early for the system: refused too.
        if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos ||
            name.find("..") != std::string::npos) {
            report(core::gencode::Open, subcode::BadTableName, "A table name holds no path", name);
            return nullptr;
        }
        std::string dir(shared_text);
        for (char& c : dir)
            if (c == '\\') c = '/';
        if (dir.empty()) dir = ".";
        last.name = file_name.is_text() ? name : std::string();
        last.shared = shared_text;
        last.path = dir + "/" + name;
        last.layout = known_layout(name);
    }
    // A table this process closed and whose path still names its file
    // needs no look at the directory: the stat just made saw through it.
    if (Table::reopens(last.path)) return &last.path;
    const std::string dir = directory_of(last.path);
    struct stat st {};
    // Nor does a path with a NUL byte name a directory.
    const bool nul = dir.find('\0') != std::string::npos;
    const bool exists = !nul && ::stat(dir.c_str(), &st) == 0;
    const int code = exists ? ENOTDIR : nul ? ENOENT : errno;
    if (!exists || !S_ISDIR(st.st_mode)) {
        const std::string shown = dir;
        last.path.clear();  // not joined again without this look
        report(core::gencode::Open, subcode::NoSharedPath, shared_path_fault(code), shown, code);
        return nullptr;
    }
    return &last.path;
}

}  // namespace

std::optional<std::string> shared_table_path(const Value& file_name) {
    const std::string* path = joined_table_path(file_name);
    if (!path) return std::nullopt;
    return *path;
}

void kv_ovfile(const Value& file_name) {
    const Value open = core::sysmem(slot::SharedTableOpen);
    if (open.is_true()) {
        const Value alias = core::sysmem(slot::SharedTableAlias);
        if (alias.is_text()) select(alias.as_text());
        return;
    }
    const std::string* path = joined_table_path(file_name);
    if (!path) return;
    const Layout* layout = last_joined().layout;
    // A table that cannot be opened leaves none open, so that the next
    // KV_OVFILE tries again and KV_CVFILE closes nothing of another's.
    static const Layout any;
    if (!open_shared(*path, layout ? *layout : any, layout != nullptr)) return;
    core::set_sysmem(slot::SharedTableOpen, Value::logical(true));
    // The alias's text is made once for the same alias.
    static Value alias = Value::text("");
    const std::string now = current_alias();
    if (alias.as_text() != now) alias = Value::text(now);
    core::set_sysmem(slot::SharedTableAlias, alias);
}

void kv_cvfile() {
    if (!core::sysmem(slot::SharedTableOpen).is_true()) return;
    const Value alias = core::sysmem(slot::SharedTableAlias);
    const bool selected = alias.is_text() && select(alias.as_text());
    core::set_sysmem(slot::SharedTableOpen, Value::logical(false));
    static const Value none = Value::text("");
    core::set_sysmem(slot::SharedTableAlias, none);
    if (selected) close_current();
}

void register_server(const Value& name, const Value& type, const Value& eigenvalue) {
    kv_ovfile(Value::text(kRegistryFile));
    if (current_table()) {
        if (lock_table()) {
            if (append_blank()) {
                assign("KV_F1", core::trace_text(name));
                assign("KV_F2", core::trace_text(type));
                assign("KV_F3", core::trace_text(eigenvalue));
                write_all();
                // The registration shows that its server's process lives,
                // for as long as it does.
                mark_alive(current_table()->path(), record_number());
            }
            unlock();
        } else {
            core::console().line("Lock Process Failed");
        }
    }
    kv_cvfile();
}

bool registered_server_alive(std::string_view name) {
    const Value shared = core::sysmem(slot::SharedPath);
    std::string dir = shared.is_text() ? std::string(shared.as_text()) : std::string();
    for (char& c : dir)
        if (c == '\\') c = '/';
    if (dir.empty()) dir = ".";
    const std::string path = dir + "/" + std::string(kRegistryFile);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const std::unique_ptr<Table> table = Table::open(path, registry_layout());
    if (!table) return false;
    const std::string wanted(core::trim_blanks(name));
    for (std::int64_t n = table->record_count(); n >= 1; --n) {
        if (!table->go_to(n) ||
            !core::equal_nocase(core::trim_blanks(table->read("KV_F1")), wanted))
            continue;
        if (table->holder_alive(n)) return true;
    }
    return false;
}

VetoPathFile read_veto_path_file(std::string& path) {
    std::FILE* in = std::fopen(kVetoPathFile, "rb");
    if (!in) return VetoPathFile::Absent;
    std::string content;
    char buf[4096];
    std::size_t n;
    bool too_long = false;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        content.append(buf, n);
        if (content.size() > kVetoPathLimit) {
            too_long = true;
            break;
        }
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (too_long) return VetoPathFile::TooLong;
    if (failed) return VetoPathFile::Absent;
    // Blanks and the line ends of a text file around the path.
    const std::size_t first = content.find_first_not_of(" \t\r\n");
    const std::size_t last = content.find_last_not_of(" \t\r\n");
    path = first == std::string::npos ? std::string() : content.substr(first, last - first + 1);
    return VetoPathFile::Found;
}

std::string veto_path_too_long() {
    return std::string(kVetoPathFile) + " holds more than " + std::to_string(kVetoPathLimit) +
           " bytes; a shared path is one line";
}

void install_shared_tables() {
    core::register_command("KV_OVFILE", kv_ovfile);
    core::register_command("KV_CVFILE", kv_cvfile);
    core::set_server_registration(register_server);
    // The state is laid down again; no table opened under the old one stays.
    core::add_kv_on_step(close_all);
    core::WorkAreas areas;
    areas.current_alias = [] { return current_alias(); };
    // 0 means that no table is open; restore moves to a record only for numbers above 0.
    areas.current_record = [] { return current_table() ? current_table()->record_number() : 0; };
    areas.restore = [](std::string_view alias, std::int64_t record) {
        if (select(alias) && record > 0) go_to(record);
    };
    areas.close_all = [] { close_all(); };
    core::set_work_areas(std::move(areas));
}

}  // namespace kv::dbf
