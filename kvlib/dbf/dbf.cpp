// Work areas over the table files (see dbf.hpp).
#include "kvlib/dbf/dbf.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "kvlib/core/ending.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/dbf/subcodes.hpp"

namespace kv::dbf {

namespace {

// Keeps a process-wide row of slots, each an alias with an open table, and one index that says
// which slot the operations act on. Opening puts a table into the first free slot; locking,
// reading, assigning and moving then reach the current slot's table through in_use, which reports
// an error and yields nullptr when there is none, so the caller gets false, 0 or an empty text.
// The first successful open registers close_all as a cleanup step, and close_all withdraws it.
struct WorkArea {
    std::string alias;
    std::unique_ptr<Table> table;
};

struct Areas {
    std::vector<WorkArea> areas;
    std::size_t current = 0;  // index into areas; may be past the end (free)
    // The program's ending closes the tables (writing what changed) while
    // any is open.
    std::optional<core::CleanupId> ending_step;
};

Areas& state() {
    static Areas a;
    return a;
}

// The pointer goes into the areas vector, so it holds only until open_shared adds a slot or
// close_all clears them. The Table itself sits behind a unique_ptr and does not move when the
// vector grows.
WorkArea* current_area() {
    Areas& s = state();
    if (s.current < s.areas.size() && s.areas[s.current].table) return &s.areas[s.current];
    return nullptr;
}

// The table of the current work area; reported when there is none.
Table* in_use(const char* operation) {
    if (WorkArea* a = current_area()) return a->table.get();
    core::raise_error(core::gencode::Argument, subcode::NoOpenTable,
                      "No table is open in the current work area", operation, subcode::kSubsystem);
    return nullptr;
}

std::string alias_of(const std::string& path) {
    // The last path asked for, which a program opens again and again.
    static std::string last_path, last_alias;
    if (path == last_path) return last_alias;
    last_path = path;
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes: "a.b.dbf" becomes A.B. A dot at position 0 is part of the
    // name, so ".dbf" does not end up with an empty alias.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    last_alias = core::upper_ascii(name);
    return last_alias;
}

}  // namespace

bool open_shared(const std::string& path, const Layout& layout, bool create) {
    Areas& s = state();
    // Slots emptied by close_current are filled again before the vector grows: with tables in 0
    // and 2, the new one goes to 1.
    std::size_t free = 0;
    while (free < s.areas.size() && s.areas[free].table) ++free;
    if (free == s.areas.size()) s.areas.emplace_back();
    // Set before the open is tried, so after a failure the current slot is an empty one and later
    // operations report that, instead of acting on the table that was current before.
    s.current = free;
    std::unique_ptr<Table> t = Table::open(path, layout, create);
    if (!t) return false;
    s.areas[free] = WorkArea{alias_of(path), std::move(t)};
    if (!s.ending_step) s.ending_step = core::add_cleanup("close every table", close_all);
    return true;
}

bool select(std::string_view alias) {
    Areas& s = state();
    for (std::size_t i = 0; i < s.areas.size(); ++i) {
        // Two slots can share an alias, as when one path is opened twice; the lowest slot wins.
        // Without a match the current slot stays as it was.
        if (s.areas[i].table && core::equal_nocase(s.areas[i].alias, alias)) {
            s.current = i;
            return true;
        }
    }
    return false;
}

std::string current_alias() {
    WorkArea* a = current_area();
    return a ? a->alias : std::string();
}

Table* current_table() {
    WorkArea* a = current_area();
    return a ? a->table.get() : nullptr;
}

bool lock_table() {
    Table* t = in_use("lock the table");
    return t && t->lock_table();
}

bool lock_record() {
    Table* t = in_use("lock the record");
    return t && t->lock_record();
}

void unlock() {
    if (Table* t = in_use("unlock")) t->unlock();
}

bool append_blank() {
    Table* t = in_use("append");
    return t && t->append_blank();
}

bool assign(std::string_view field, std::string_view text) {
    Table* t = in_use("assign a field");
    return t && t->assign(field, text);
}

std::string read(std::string_view field) {
    Table* t = in_use("read a field");
    return t ? t->read(field) : std::string();
}

bool go_to(std::int64_t record) {
    Table* t = in_use("go to a record");
    return t && t->go_to(record);
}

std::int64_t record_number() {
    Table* t = in_use("the record number");
    return t ? t->record_number() : 0;
}

std::int64_t record_count() {
    Table* t = in_use("the record count");
    return t ? t->record_count() : 0;
}

bool new_records_since(std::int64_t position) {
    Table* t = in_use("the record count");
    return t && t->records_after(position);
}

bool deleted() {
    Table* t = in_use("the delete mark");
    return t && t->deleted();
}

void mark_deleted() {
    if (Table* t = in_use("mark deleted")) t->mark_deleted();
}

void write_all() {
    for (WorkArea& a : state().areas)
        if (a.table) a.table->write_changes();
}

// Closing a work area keeps its table for the next open of the path
// (table.hpp: "Opening and closing").
void close_current() {
    if (WorkArea* a = current_area()) {
        // The slot stays in the vector, empty and still current, so the indexes of the other slots
        // do not shift.
        Table::close_keeping(std::move(a->table));
        *a = WorkArea{};
    }
}

void close_all() {
    Areas& s = state();
    for (WorkArea& a : s.areas) Table::close_keeping(std::move(a.table));
    s.areas.clear();
    s.current = 0;
    // Clearing the id along with the step lets the next successful open register it afresh.
    if (s.ending_step) core::remove_cleanup(*s.ending_step);
    s.ending_step.reset();
}

}  // namespace kv::dbf
