// Reactions and their item lists (see reactions.hpp).
#include "kvlib/matter/reactions.hpp"

#include <array>
#include <string>

#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/cursor.hpp"
#include "kvlib/matter/layout.hpp"
#include "kvlib/matter/lookup.hpp"

namespace kv::matter {

using core::Table;
using core::table;
namespace slot = core::slot;

namespace {

// One list per item kind 1 (vessels) to 4 (subshells), in kind order.
struct ItemList {
    // The slots of the list and of its cursor; the texts below are the names under which
    // register_reaction_routines registers the list's routines.
    CursorList cursor;
    const char* count;
    const char* name;
    const char* first;
    const char* last;
    const char* next;
    const char* previous;
};
// The order carries meaning: kv_ar uses the item kind minus 1 as the index, so an item of kind 2
// lands in the atom list.
constexpr std::array<ItemList, 4> kItemLists = {{
    {{slot::ReactionVessels, slot::ReactionVesselCursor},
     "KV_GRVC",
     "KV_GRVN",
     "KV_RGTFV",
     "KV_RGTLV",
     "KV_RGTNV",
     "KV_RGTPV"},
    {{slot::ReactionAtoms, slot::ReactionAtomCursor},
     "KV_GRAC",
     "KV_GRAN",
     "KV_RGTFA",
     "KV_RGTLA",
     "KV_RGTNA",
     "KV_RGTPA"},
    {{slot::ReactionShells, slot::ReactionShellCursor},
     "KV_GRSC",
     "KV_GRSN",
     "KV_RGTFS",
     "KV_RGTLS",
     "KV_RGTNS",
     "KV_RGTPS"},
    {{slot::ReactionSubshells, slot::ReactionSubshellCursor},
     "KV_GRSSC",
     "KV_GRSSN",
     "KV_RGTFSS",
     "KV_RGTLSS",
     "KV_RGTNSS",
     "KV_RGTPSS"},
}};

// Fresh empty item lists; returns them in kind order.
std::array<Value, 4> clear_item_lists() {
    std::array<Value, 4> lists;
    for (std::size_t i = 0; i < kItemLists.size(); ++i) {
        lists[i] = Value::list();
        // kv_ar fills the returned lists after they are stored here and does not store them again,
        // so it relies on both being the same list.
        core::set_sysmem(kItemLists[i].cursor.list_slot, lists[i]);
    }
    return lists;
}

}  // namespace

void kv_newreaction(const Value& name) {
    // The id comes from the counter that kv_newritem reads back, so items added from now on belong
    // to this reaction until the next one is created.
    const Value id = Value::integer(core::next_counter(core::server_field::Reactions));
    table(Table::Reactions).append(Value::list({Value::integer(core::active_server()), id, name}));
    if (core::trace_on())
        core::trace_report(" Creating New REACTION...",
                           {" REACTION NAME             : " + core::trace_text(name),
                            " REACTION ID               : " + core::right_aligned(id)});
}

void kv_newritem(const Value& name, const Value& kind) {
    // The owner is the reaction created last on the active server, not the one that kv_ar made
    // current.
    const Value reaction = core::server(core::server_field::Reactions);
    table(Table::RItems)
        .append(Value::list({Value::integer(core::active_server()), reaction, kind, name}));
    if (core::trace_on())
        core::trace_report(" Adding Item to REACTION...",
                           {" ITEM TYPE           : " + core::right_aligned(kind),
                            " ITEM NAME           : " + core::trace_text(name),
                            " REACTION ID         : " + core::right_aligned(reaction)});
}

void kv_ar(const Value& name) {
    const core::ListObj& reactions = table(Table::Reactions);
    // With no reactions at all, the current lists and cursors stay as they were. A name that
    // matches none, in contrast, leaves four empty lists.
    if (reactions.empty()) return;
    std::array<Value, 4> lists = clear_item_lists();
    const std::int64_t as = core::active_server();
    // The last match is taken, so of several reactions whose names fit the prefix the one latest
    // in the table becomes current.
    const std::size_t pos = find_named(reactions, core::reaction_field::Name, name,
                                       kPrefixNoCaseTrimmed, Take::Last, as);
    const Value* id =
        pos ? core::record_field(reactions.at(pos), core::reaction_field::Id) : nullptr;
    if (id) {
        namespace rf = core::reaction_item_field;
        for (const Value& rec : table(Table::RItems).items) {
            // Items are tied to their reaction by server and id together, and are collected in
            // table order.
            if (!core::owned_by(rec, as) || !same_id(core::record_field(rec, rf::Reaction), *id))
                continue;
            const Value* kind = core::record_field(rec, rf::Type);
            const Value* item = core::record_field(rec, rf::Name);
            std::int64_t k = 0;
            // kv_newritem stores the kind as given, so the range is checked here before it becomes
            // an index: kind 4 goes to lists[3], while 0 and 5 are skipped.
            if (!kind || !item || !kind->whole_number(k) || k < 1 ||
                k > static_cast<std::int64_t>(lists.size()))
                continue;
            lists[static_cast<std::size_t>(k - 1)].as_list().append(*item);
        }
    }
    // Done after the filling, and also when no reaction matched, so that no cursor keeps a
    // position from a list that was replaced.
    for (const ItemList& l : kItemLists) cursor_reset(l.cursor);
}

void kv_unar() {
    // The lists are replaced by new ones and the cursors set to 0, the position without a current
    // entry, whether or not a reaction was current.
    clear_item_lists();
    for (const ItemList& l : kItemLists) core::set_sysmem(l.cursor.cursor_slot, Value::integer(0));
}

void register_reaction_routines() {
    using core::arg;
    using core::Args;
    using core::register_command;
    using core::register_routine;
    register_command("KV_NEWREACTION", kv_newreaction);
    register_command("KV_NEWRITEM", kv_newritem);
    register_command("KV_AR", kv_ar);
    register_command("KV_UNAR", kv_unar);
    for (const ItemList& l : kItemLists) {
        // A local copy, so that each lambda below holds its own pair of slots and no reference to
        // the loop variable.
        const CursorList c = l.cursor;
        register_routine(l.count, [c](Args) { return Value::integer(cursor_count(c)); });
        register_routine(l.name, [c](Args) { return cursor_entry(c); });
        // Turns a cursor operation into a routine: the result is bound to this list's slots,
        // ignores its arguments and returns nil.
        auto move = [c](void (*op)(CursorList)) {
            return [c, op](Args) {
                op(c);
                return Value();
            };
        };
        register_routine(l.first, move(cursor_first));
        register_routine(l.last, move(cursor_last));
        register_routine(l.next, move(cursor_next));
        register_routine(l.previous, move(cursor_previous));
    }
}

}  // namespace kv::matter
