// Selection, loading, events and domains (see events.hpp).
#include "kvlib/matter/events.hpp"

#include <string>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/cursor.hpp"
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

// The current event list: the domain slot holds event ids, which are positions in KV_VARS, and the
// cursor slot holds the 1-based place in that list. The functions below that move through, read or
// change the current event share this pair.
constexpr CursorList kEvents{slot::Domain, slot::EventCursor};

// The three selection slots are read afresh on each call, so a new selection takes effect at the
// next load, upload or creation. The rule is passed in because loading and the other two look
// names up differently.
Location selected_location(const LocationRule& rule) {
    return find_location(core::sysmem(slot::SelectedAtom), core::sysmem(slot::SelectedShell),
                         core::sysmem(slot::SelectedSubshell), rule);
}

// The electron record an event id names, or nullptr when the id is not a
// position of KV_VARS (0, stale, or not a whole number).
Value* electron_at(const Value& id) {
    // The pointer aims into the table, so it is good only until KV_VARS next changes. Callers use
    // it at once or take only its truth value.
    std::int64_t pos = 0;
    if (!id.whole_number(pos) || pos < 1) return nullptr;
    Value* rec = table(Table::Vars).get(static_cast<std::size_t>(pos));
    return rec && rec->is_list() ? rec : nullptr;
}

// The current event's electron field, or nullptr when there is none.
Value* current_field(int field) {
    // A cursor of 0, or one left outside the list, means no current event, so readers fall back to
    // their empty result and kv_sevalue writes nothing.
    if (cursor_position(kEvents) == 0) return nullptr;
    Value* rec = electron_at(cursor_entry(kEvents));
    return rec ? rec->as_list().get(static_cast<std::size_t>(field)) : nullptr;
}

// The domain and a named event list are lists an application hands over,
// which may even be one of the tables or a record in one: a change made
// to them is told like a script's, so the caches over the tables see it.
void changed_handed_list(const ListObj& list) {
    core::note_write(list);
}

// Values that are not numbers match nothing here, not even an equal text.
bool same_number(const Value& a, const Value& b) {
    return a.is_number() && b.is_number() && a.as_number() == b.as_number();
}

// The list the open named event list names, evaluated now; nil when none
// is open (slot 6 holds no text) or after reporting a value that is no list.
Value named_event_list() {
    // The slot holds a name and not the list itself, so each use evaluates it again and follows
    // the variable if it was given another list meanwhile. Evaluation may run code, so callers get
    // the list before they ask for the current event.
    const Value name = core::sysmem(slot::NamedEventList);
    if (!name.is_text()) return Value();
    Value list = core::eval_text(name.as_text());
    if (list.is_list()) return list;
    core::raise_error(core::gencode::Argument, subcode::NotAList, "Argument error",
                      "the named event list " + std::string(name.as_text()) + " holds a " +
                          std::string(core::kind_name(list.kind())) + ", not a list",
                      "KVLIB");
    return Value();
}

// The cursor starts before the first entry, so there is no current event until a move is made;
// kv_gtne then lands on entry 1. Loading differs: it leaves the cursor on the first entry at once.
void set_domain(Value list) {
    core::set_sysmem(slot::Domain, std::move(list));
    core::set_sysmem(slot::EventCursor, Value::integer(0));
}

}  // namespace

// 1, 2 and 3 choose the atom, shell and subshell, and any other value is ignored. The slot is
// computed, 3 giving SelectedAtom + 2, so the three selection slots must stay next to each other
// in that order.
void kv_select(const Value& which, const Value& name) {
    std::int64_t w = 0;
    if (!which.whole_number(w) || w < 1 || w > 3) return;
    core::set_sysmem(slot::SelectedAtom + static_cast<int>(w) - 1, name);
}

// Builds a fresh domain from the selected subshell and sets a global for each variable electron in
// it. Positions come in table order, so when two records carry the same name the later one wins. A
// location that is not found gives an empty domain with the cursor at 0.
void kv_loadsubshell() {
    const Location loc = selected_location(kLoadLocation);
    Value domain = Value::list();
    if (const auto path = location_path(loc)) {
        const ListObj& electrons = table(Table::Vars);
        // Held: a loaded name may be a table's, and the table then replaced.
        Value held;
        if (const core::Cell* c = core::table_cell(Table::Vars)) held = c->global;
        // The index lists the electrons of every server under a path, so those of other servers
        // are dropped in the loop.
        const std::int64_t as = core::active_server();
        const ElectronPositions& positions = electrons_with_path(*path);
        ListObj& ids = domain.as_list();
        ids.items.reserve(positions.size());
        for (std::size_t pos : positions) {
            const Value* rec = electrons.get(pos);
            if (!rec || !core::owned_by(*rec, as)) continue;
            if (core::electron_has_kind(*rec, core::electron_kind::Variable)) {
                // The variable a name denotes is the one uploading reads back by
                // evaluating the name, so blanks around it (a padded field) do
                // not count.
                const Value* name = core::record_field(*rec, ef::Name);
                const Value* value = core::record_field(*rec, ef::Value);
                if (name && value && name->is_text())
                    core::set_global(core::trim_blanks(name->as_text()), *value);
            }
            // Electrons of every kind enter the domain, and so do variables without a usable name
            // or value; only the setting of the global is skipped for them.
            ids.append(Value::integer(static_cast<std::int64_t>(pos)));
        }
    }
    core::set_sysmem(slot::Domain, domain);
    cursor_reset(kEvents);
}

// The reverse of loading: each variable electron of the active server gets the present value of
// the variable it names. The domain is closed afterwards even when no location was found.
void kv_uploadsubshell() {
    const Location loc = selected_location(kSelectedPrefixLocation);
    if (const auto path = location_path(loc)) {
        // A copy: evaluating a name runs code, which may change the table.
        const ElectronPositions positions = electrons_with_path(*path);
        const std::int64_t as = core::active_server();
        for (std::size_t pos : positions) {
            // The table is fetched again on each pass because the evaluation in the pass before
            // may have replaced or shortened it. A position now past its end is skipped.
            const Value* at = table(Table::Vars).get(pos);
            if (!at) continue;
            // This handle keeps the record alive while its name is evaluated, even if that code
            // removes it from the table.
            const Value rec = *at;
            if (!core::owned_by(rec, as) ||
                !core::electron_has_kind(rec, core::electron_kind::Variable))
                continue;
            const Value* name = core::record_field(rec, ef::Name);
            if (!name || !name->is_text() || !core::record_field(rec, ef::Value)) continue;
            Value v = core::eval_text(name->as_text());
            // The field is looked up again after the evaluation, since a pointer taken before it
            // could be stale if the record was changed.
            if (Value* field = rec.as_list().get(ef::Value)) *field = std::move(v);
        }
    }
    set_domain(Value::list());
}

void kv_cnele(const Value& name, const Value& kind) {
    const Location loc = selected_location(kSelectedPrefixLocation);
    const Value id = Value::integer(core::next_counter(core::server_field::Electrons));
    // The record carries its own counter id, but the domain stores the position that
    // append_electron returns. The order of the values here is the field order that electron_path
    // and the ef constants rely on.
    const std::size_t pos =
        append_electron(Value::list({Value::integer(core::active_server()), loc.atom, loc.shell,
                                     loc.subshell, id, kind, name, Value::text("NULL")}));
    const Value domain = sysmem_list(slot::Domain);
    if (!domain.is_list()) return;
    ListObj& ids = domain.as_list();
    ids.append(Value::integer(static_cast<std::int64_t>(pos)));
    changed_handed_list(ids);
    // The new electron becomes the current event, which kv_push needs in order to set its value
    // next.
    core::set_sysmem(slot::EventCursor, Value::integer(static_cast<std::int64_t>(ids.size())));
}

// The list is taken as it is: its entries are not checked here, and an id that names no electron
// simply reads as empty later.
void kv_setdomain(const Value& list) {
    if (!list.is_list()) {
        core::raise_error(
            core::gencode::Argument, subcode::NotAList, "Argument error",
            "KV_SETDOMAIN of a " + std::string(core::kind_name(list.kind())) + ", not a list",
            "KVLIB");
        return;
    }
    set_domain(list);
}

void kv_closedomain() {
    set_domain(Value::list());
}

void kv_gtfe() {
    cursor_first(kEvents);
}
void kv_gtle() {
    cursor_last(kEvents);
}
void kv_gtne() {
    cursor_next(kEvents);
}
void kv_gtpe() {
    cursor_previous(kEvents);
}

// Without a current event this gives the number 0 and not the empty text of cursor_entry; 0 is
// never a position, so it names no electron.
Value kv_eid() {
    if (cursor_position(kEvents) == 0) return Value::integer(0);
    return cursor_entry(kEvents);
}

Value kv_ename() {
    const Value* name = current_field(ef::Name);
    return name ? *name : Value::text("");
}

Value kv_evalue() {
    const Value* value = current_field(ef::Value);
    return value ? *value : Value::text("");
}

void kv_sevalue(const Value& value) {
    if (Value* field = current_field(ef::Value)) *field = value;
}

// Deletes the current event from both the domain and KV_VARS. A nonzero cursor position already
// proves that the slot holds a list, so it is not tested again.
void kv_dae() {
    const std::size_t at = cursor_position(kEvents);
    if (at == 0) return;
    const Value domain = sysmem_list(slot::Domain);
    ListObj& ids = domain.as_list();
    const Value id = ids.at(at);
    ids.remove(at);
    // The cursor steps back to the entry before, so kv_gtne then reaches the one that followed the
    // deleted event. Deleting the first entry leaves 0.
    core::set_sysmem(slot::EventCursor, Value::integer(static_cast<std::int64_t>(at) - 1));
    // A stale id names no electron: nothing is removed, so the other ids
    // keep naming what they named.
    std::int64_t removed = 0;
    if (electron_at(id) && id.whole_number(removed)) {
        remove_electron(static_cast<std::size_t>(removed));
        // Removing an electron shifts the later ones down, so larger ids follow. With ids 4, 7, 9
        // and the cursor on 7, the list becomes 4, 8 and the cursor 1.
        for (Value& other : ids.items) {
            std::int64_t n = 0;
            if (other.whole_number(n) && n > removed) other = Value::integer(n - 1);
        }
    }
    changed_handed_list(ids);
}

void kv_daae() {
    const Value domain = sysmem_list(slot::Domain);
    if (!domain.is_list() || domain.as_list().empty()) return;
    // All ids are collected before anything is removed, because remove_electrons expects positions
    // as they stood at the start. It also drops repeats, so an id listed twice removes one
    // electron.
    std::vector<std::size_t> positions;
    positions.reserve(domain.as_list().size());
    for (const Value& id : domain.as_list().items) {
        std::int64_t pos = 0;
        if (electron_at(id) && id.whole_number(pos))
            positions.push_back(static_cast<std::size_t>(pos));
    }
    remove_electrons(std::move(positions));
    // The domain gets a new empty list, so a list that an application handed over keeps its
    // entries.
    set_domain(Value::list());
}

void kv_oel(const Value& name) {
    core::set_sysmem(slot::NamedEventList, name);
}
void kv_cel() {
    // A number is not text, so named_event_list takes this as no open list and returns nil without
    // an error.
    core::set_sysmem(slot::NamedEventList, Value::integer(0));
}

void kv_aetl() {
    const Value list = named_event_list();
    if (!list.is_list()) return;
    // With no current event the appended id is 0.
    list.as_list().append(kv_eid());
    changed_handed_list(list.as_list());
}

void kv_defl() {
    const Value list = named_event_list();
    if (!list.is_list()) return;
    const Value id = kv_eid();
    // Every entry equal to the id goes, not just the first. The id was read before, so it holds
    // even if the named list is the domain itself.
    std::erase_if(list.as_list().items, [&](const Value& v) { return same_number(v, id); });
    changed_handed_list(list.as_list());
}

void kv_push(const Value& value) {
    kv_cnele(Value::text("ANY_NAME"), Value::integer(core::electron_kind::DataBlock));
    kv_sevalue(value);
}

// On an empty domain the cursor becomes 0, so the result is the empty text and nothing is deleted.
// Otherwise the value is taken before kv_dae removes its record, and the cursor ends on the new
// last entry.
Value kv_pop() {
    kv_gtle();
    Value v = kv_evalue();
    kv_dae();
    return v;
}

// Like kv_pop but from the other end; the cursor is left at 0, since the entry removed was the
// first.
Value kv_front() {
    kv_gtfe();
    Value v = kv_evalue();
    kv_dae();
    return v;
}

void register_event_routines() {
    using core::arg;
    using core::Args;
    using core::register_command;
    using core::register_routine;
    register_command("KV_SELECT", kv_select);
    register_routine("KV_GAAN", [](Args) { return core::sysmem(slot::SelectedAtom); });
    register_routine("KV_GASN", [](Args) { return core::sysmem(slot::SelectedShell); });
    register_routine("KV_GASSN", [](Args) { return core::sysmem(slot::SelectedSubshell); });
    register_command("KV_LOADSUBSHELL", kv_loadsubshell);
    register_command("KV_UPLOADSUBSHELL", kv_uploadsubshell);
    register_command("KV_CNELE", kv_cnele);
    register_command("KV_SETDOMAIN", kv_setdomain);
    register_command("KV_CLOSEDOMAIN", kv_closedomain);
    register_command("KV_GTFE", kv_gtfe);
    register_command("KV_GTLE", kv_gtle);
    register_command("KV_GTNE", kv_gtne);
    register_command("KV_GTPE", kv_gtpe);
    register_query("KV_EID", kv_eid);
    // This returns the cursor slot as stored, so unlike KV_EID it is not checked against the
    // length of the list.
    register_routine("KV_ENUM", [](Args) { return core::sysmem(slot::EventCursor); });
    register_query("KV_ENAME", kv_ename);
    register_query("KV_EVALUE", kv_evalue);
    register_command("KV_SEVALUE", kv_sevalue);
    register_routine("KV_AEC", [](Args) { return Value::integer(cursor_count(kEvents)); });
    register_command("KV_DAE", kv_dae);
    register_command("KV_DAAE", kv_daae);
    register_command("KV_OEL", kv_oel);
    register_command("KV_CEL", kv_cel);
    register_command("KV_AETL", kv_aetl);
    register_command("KV_DEFL", kv_defl);
    register_command("KV_PUSH", kv_push);
    register_query("KV_POP", kv_pop);
    register_query("KV_FRONT", kv_front);
}

}  // namespace kv::matter
