// Lookups by name over the matter tables (see lookup.hpp).
#include "kvlib/matter/lookup.hpp"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "kvlib/core/table_stamp.hpp"
#include "kvlib/matter/layout.hpp"

namespace kv::matter {

using core::record_field;
using core::Table;
using core::table;

namespace {

// Answers name lookups by scanning the record tables from the front, and remembers whole location
// answers so that a repeated question needs no scan. find_location builds a key from the rules,
// the server and the three names; on a miss it runs the same walk as find_location_by_walk, but
// marks the records it reads on the memo's table stamps. Each later call refreshes the memo first,
// which drops all answers once a stamp no longer fits its table. The mode below decides whether
// the memo is used at all.
LookupMode g_mode = LookupMode::Indexed;

bool in_scope(const Value& record, std::optional<std::int64_t> server) {
    return !server || core::owned_by(record, *server);
}

// One step of a location lookup: the id of the first record in scope whose
// parent ids are the given ones and whose name matches; nil when none. With
// a stamp, every record looked at is marked for it: the answer depends on
// those records and on no later one.
template <std::size_t N>
Value first_id(const ListObj& t, int name_field, int id_field, const Value& wanted, NameRule rule,
               std::optional<std::int64_t> server,
               const std::array<std::pair<int, const Value*>, N>& parents,
               const core::TableStamp* marks) {
    if (!wanted.is_text()) return Value();
    for (const Value& rec : t.items) {
        // Marked before the tests, because a skipped record matters too: with another server,
        // parent id or name it could become the first match.
        if (marks) marks->mark(rec);
        if (!in_scope(rec, server)) continue;
        bool parents_match = true;
        for (const auto& [field, id] : parents)
            if (!same_id(record_field(rec, field), *id)) {
                parents_match = false;
                break;
            }
        if (!parents_match || !name_matches(record_field(rec, name_field), wanted, rule)) continue;
        // A matching record without an id field does not end the search; the scan goes on to the
        // next match.
        if (const Value* id = record_field(rec, id_field)) return *id;
    }
    return Value();
}

// The three tables a location is looked up in.
constexpr std::array<Table, 3> kLocationTables = {Table::Atoms, Table::Shells, Table::Subshells};

// Remembered answers of find_location, valid while none of the three
// tables changed, not even by an append (a new record may answer a name
// that had none).
struct LocationMemo {
    static constexpr std::size_t kMaxAnswers = 4096;
    std::array<core::TableStamp, 3> stamps = {core::TableStamp(Table::Atoms),
                                              core::TableStamp(Table::Shells),
                                              core::TableStamp(Table::Subshells)};
    std::unordered_map<std::string, Location> answers;

    void refresh() {
        // A full memo is treated like a changed table: 4095 answers are kept and one more may be
        // added, 4096 are dropped together.
        bool same = answers.size() < kMaxAnswers;
        for (std::size_t i = 0; i < stamps.size(); ++i)
            same = same && stamps[i].unchanged(table(kLocationTables[i]));
        if (same) return;
        answers.clear();
        // One answer can rest on all three tables, so one change renews all three stamps, and only
        // after the old answers are gone.
        for (std::size_t i = 0; i < stamps.size(); ++i) stamps[i].take(table(kLocationTables[i]));
    }
};

LocationMemo& memo() {
    static LocationMemo m;
    return m;
}

void append_rule(std::string& key, NameRule r) {
    // One bit per part of the rule: a prefix match that folds case but does not trim gives 1 | 2 =
    // 3, with trimming 7.
    key += static_cast<char>((r.match == Match::Prefix ? 1 : 0) | (r.fold_case ? 2 : 0) |
                             (r.trim ? 4 : 0));
}

void append_name(std::string& key, const Value& name) {
    if (!name.is_text()) {
        // Values that are not texts can share one tag, since each of them matches nothing. An
        // empty text stays distinct: it is written as tag 1 with length 0.
        key += '\0';
        return;
    }
    const std::string_view text = name.as_text();
    // The length goes in front of the text so that neighbouring names cannot run together: "ab",
    // "c" and "a", "bc" must give different keys.
    const auto length = static_cast<std::uint32_t>(text.size());
    key += '\1';
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    key += text;
}

}  // namespace

void set_lookup_mode(LookupMode mode) {
    g_mode = mode;
}
LookupMode lookup_mode() {
    return g_mode;
}

bool name_matches(const Value* stored, const Value& wanted, NameRule rule) {
    return stored && stored->is_text() && wanted.is_text() &&
           core::names_match(stored->as_text(), wanted.as_text(), rule);
}

bool same_id(const Value* field, const Value& id) {
    std::int64_t a = 0, b = 0;
    return field && field->whole_number(a) && id.whole_number(b) && a == b;
}

std::size_t find_named(const ListObj& table, int name_field, const Value& wanted, NameRule rule,
                       Take take, std::optional<std::int64_t> server) {
    if (!wanted.is_text()) return 0;
    std::size_t found = 0;
    // Positions count from 1, which leaves 0 free to mean that nothing matched.
    for (std::size_t pos = 1; pos <= table.size(); ++pos) {
        const Value& rec = table.at(pos);
        if (!in_scope(rec, server) || !name_matches(record_field(rec, name_field), wanted, rule))
            continue;
        found = pos;
        // For Take::Last the scan runs on and a later match overwrites the earlier one: with
        // matches at 3 and 7, First gives 3 and Last gives 7.
        if (take == Take::First) break;
    }
    return found;
}

namespace {

// The lookup itself; `memo`, when given, is marked with every record read.
Location walk_location(const Value& atom, const Value& shell, const Value& subshell,
                       const LocationRule& rule, const LocationMemo* memo) {
    std::optional<std::int64_t> server;
    if (!rule.all_servers) server = core::active_server();
    auto marks = [&](std::size_t table) { return memo ? &memo->stamps[table] : nullptr; };
    Location loc;
    loc.atom = first_id(table(Table::Atoms), core::atom_field::Name, core::atom_field::Id, atom,
                        rule.atom, server, std::array<std::pair<int, const Value*>, 0>{}, marks(0));
    // Without an atom id the later steps have no parent to compare with; shell and subshell stay
    // nil, so found() is false.
    if (loc.atom.is_nil()) return loc;
    loc.shell = first_id(
        table(Table::Shells), core::shell_field::Name, core::shell_field::Id, shell, rule.shell,
        server, std::array<std::pair<int, const Value*>, 1>{{{core::shell_field::Atom, &loc.atom}}},
        marks(1));
    if (loc.shell.is_nil()) return loc;
    loc.subshell = first_id(
        table(Table::Subshells), core::subshell_field::Name, core::subshell_field::Id, subshell,
        rule.subshell, server,
        std::array<std::pair<int, const Value*>, 2>{
            {{core::subshell_field::Atom, &loc.atom}, {core::subshell_field::Shell, &loc.shell}}},
        marks(2));
    return loc;
}

}  // namespace

Location find_location_by_walk(const Value& atom, const Value& shell, const Value& subshell,
                               const LocationRule& rule) {
    return walk_location(atom, shell, subshell, rule, nullptr);
}

Location find_location(const Value& atom, const Value& shell, const Value& subshell,
                       const LocationRule& rule) {
    if (g_mode == LookupMode::Walk) return find_location_by_walk(atom, shell, subshell, rule);
    LocationMemo& m = memo();
    // Has to come before the search in the answers, or an answer from before a table change could
    // be returned.
    m.refresh();
    thread_local std::string key;
    key.clear();
    append_rule(key, rule.atom);
    append_rule(key, rule.shell);
    append_rule(key, rule.subshell);
    // The active server can change while the tables do not, so it is part of the key. For all
    // servers a fixed 0 is used, and the letter keeps that apart from a server numbered 0.
    const std::int64_t server = rule.all_servers ? 0 : core::active_server();
    key += rule.all_servers ? 'A' : 'S';
    key.append(reinterpret_cast<const char*>(&server), sizeof server);
    append_name(key, atom);
    append_name(key, shell);
    append_name(key, subshell);
    auto it = m.answers.find(key);
    if (it != m.answers.end()) return it->second;
    Location loc = walk_location(atom, shell, subshell, rule, &m);
    // A location that was not found is remembered too; an append to one of the tables discards it.
    m.answers.emplace(key, loc);
    return loc;
}

}  // namespace kv::matter
