// Marks, copies and moves (see copy_move.hpp).
#include "kvlib/matter/copy_move.hpp"

#include <optional>
#include <string>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/electron_index.hpp"
#include "kvlib/matter/layout.hpp"
#include "kvlib/matter/lookup.hpp"
#include "kvlib/matter/subcodes.hpp"

namespace kv::matter {

using core::ListObj;
using core::Table;
using core::table;
namespace ef = core::electron_field;
namespace slot = core::slot;

namespace {

// The variables of a location's subshell: their positions, copied, since
// the callers change the table as they go.
ElectronPositions variables_at(const Location& loc) {
    // A location without a path gives an empty list, so marking, copying or moving from it changes
    // nothing.
    const auto path = location_path(loc);
    if (!path) return {};
    ElectronPositions positions = electrons_with_path(*path);
    const ListObj& vars = table(Table::Vars);
    // The index returns every electron at the path, so those of other kinds, and positions with no
    // record, are dropped here.
    std::erase_if(positions, [&](std::uint32_t pos) {
        const Value* rec = vars.get(pos);
        return !rec || !core::electron_has_kind(*rec, core::electron_kind::Variable);
    });
    return positions;
}

// Sources and targets of copies and moves are both looked up by this rule; kv_addmark uses
// kMarkLocation instead.
Location find(const Value& atom, const Value& shell, const Value& subshell) {
    return find_location(atom, shell, subshell, kAnyServerPrefixLocation);
}

Location selected() {
    return find(core::sysmem(slot::SelectedAtom), core::sysmem(slot::SelectedShell),
                core::sysmem(slot::SelectedSubshell));
}

// The next electron id of the server that owns an electron: ids are unique
// within the server that holds the electron, so a copy takes its id from
// its own server's counter. None, after reporting, when the electron names
// no server.
std::optional<Value> next_id_of_owner(const Value& record, std::size_t pos) {
    // The record must have its Server field, as the result is dereferenced untested; copy() checks
    // the record's length before calling.
    const Value owner = *core::record_field(record, ef::Server);
    std::int64_t s = 0;
    // Positions start at 1, so 0 and negative numbers are refused before the cast to an unsigned
    // type could turn them into huge positions.
    const Value* server = owner.whole_number(s) && s >= 1
                              ? table(Table::Servers).get(static_cast<std::size_t>(s))
                              : nullptr;
    if (!server || !server->is_list()) {
        core::raise_error(core::gencode::Bound, subcode::NoOwner, "Bound error",
                          "the electron at position " + std::to_string(pos) +
                              " of KV_VARS belongs to server " + core::trace_text(owner) +
                              ", which does not exist",
                          "KVLIB");
        return std::nullopt;
    }
    // Makes the owner the active server until the return, so the counter that advances is the
    // owner's. Copying an electron of server 3 while server 1 is active takes the id from server
    // 3.
    core::ServerSwitch as_owner(s);
    return Value::integer(core::next_counter(core::server_field::Electrons));
}

void copy(const Location& source, const Location& target) {
    // Tested before the loop, so a target without a path uses up no ids.
    if (!location_path(target)) return;
    // The positions are fixed before the first append. Copying a subshell with three variables
    // onto itself therefore adds three more and stops, instead of meeting its own copies.
    for (std::size_t pos : variables_at(source)) {
        const Value* at = table(Table::Vars).get(pos);
        // The fields are read by position up to Value, so a shorter record is skipped.
        if (!at || !at->is_list() || at->as_list().size() < static_cast<std::size_t>(ef::Value))
            continue;
        // Holds the record by value because append_electron adds to the same table, which could
        // leave the pointer `at` dangling.
        const Value rec = *at;
        const ListObj& r = rec.as_list();
        const std::optional<Value> id = next_id_of_owner(rec, pos);
        // If the error hook returns, only the electron without an owner is left out and the rest
        // are still copied.
        if (!id) continue;
        // The copy keeps owner, kind, name and value; only the location and the id are new.
        append_electron(Value::list({r.at(ef::Server), target.atom, target.shell, target.subshell,
                                     *id, r.at(ef::Kind), r.at(ef::Name), r.at(ef::Value)}));
    }
}

// Unlike copy(), this appends nothing and draws no ids. The positions are gathered first because
// relocating changes the very path that variables_at searches by.
void move(const Location& source, const Location& target) {
    if (!location_path(target)) return;
    for (std::size_t pos : variables_at(source))
        relocate_electron(pos, target.atom, target.shell, target.subshell);
}

}  // namespace

void kv_addmark(const Value& mark, const Value& atom, const Value& shell, const Value& subshell) {
    if (!mark.is_text()) {
        core::raise_error(core::gencode::Argument, subcode::BadMark, "Argument error",
                          "KV_ADDMARK with a mark that is a " +
                              std::string(core::kind_name(mark.kind())) + ", not a text",
                          "KVLIB");
        return;
    }
    // Blanks are trimmed from mark and name before joining: "OLD_ " and "TOTAL " give "OLD_TOTAL".
    // Marking again gives "OLD_OLD_TOTAL", as an existing mark is not looked for.
    const std::string_view prefix = core::trim_blanks(mark.as_text());
    const Location loc = find_location(atom, shell, subshell, kMarkLocation);
    for (std::size_t pos : variables_at(loc)) {
        // Points into the record in KV_VARS, so the assignment below renames the variable in
        // place. A name that is not a text is left alone.
        Value* name = table(Table::Vars).at(pos).as_list().get(ef::Name);
        if (!name || !name->is_text()) continue;
        std::string marked(prefix);
        marked += core::trim_blanks(name->as_text());
        *name = Value::text(std::move(marked));
    }
}

void kv_copyta(const Value& atom, const Value& shell, const Value& subshell) {
    const Location target = find(atom, shell, subshell);
    copy(selected(), target);
}

// The first three names are the source, the last three the target. The selected location plays no
// part and is not changed here.
void kv_acopyta(const Value& atom, const Value& shell, const Value& subshell, const Value& to_atom,
                const Value& to_shell, const Value& to_subshell) {
    const Location target = find(to_atom, to_shell, to_subshell);
    copy(find(atom, shell, subshell), target);
}

// The source comes from the selection in system memory, so the caller must have selected it
// beforehand; the arguments name only the target.
void kv_moveta(const Value& atom, const Value& shell, const Value& subshell) {
    const Location target = find(atom, shell, subshell);
    move(selected(), target);
}

void kv_amoveta(const Value& atom, const Value& shell, const Value& subshell, const Value& to_atom,
                const Value& to_shell, const Value& to_subshell) {
    const Location target = find(to_atom, to_shell, to_subshell);
    move(find(atom, shell, subshell), target);
}

void register_copy_move_routines() {
    using core::arg;
    using core::Args;
    using core::register_command;
    using core::register_routine;
    register_command("KV_ADDMARK", kv_addmark);
    register_command("KV_COPYTA", kv_copyta);
    register_command("KV_ACOPYTA", kv_acopyta);
    register_command("KV_MOVETA", kv_moveta);
    register_command("KV_AMOVETA", kv_amoveta);
}

}  // namespace kv::matter
