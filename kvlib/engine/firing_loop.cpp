// The firing loop (see firing_loop.hpp).
//
// A pass: the idle resistances, one step of request processing inside the
// saved work area, then the circuit walk. Every circuit of the active server
// gets a turn; a switched-on circuit walks its switched-on branches, and a
// branch fires its slots forward (the circuit's main resistance before and
// after each slot, the shutdown flag tested around every call) or backward
// (the start resistance before and the main resistance after each slot, the
// flag tested once per slot), as the direction mode says.
//
// Records are matched by owning server and ids, never by names. A record
// too short for its fields, or whose server or ids are not whole numbers,
// is passed over.
#include "kvlib/engine/firing_loop.hpp"

#include <string>

#include "kvlib/core/circuits.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/engine/slot_index.hpp"

namespace kv::engine {

namespace {

using core::ListObj;
using core::Table;
using core::Value;
namespace slot = core::slot;
namespace server_field = core::server_field;
namespace circuit_field = core::circuit_field;
namespace branch_field = core::branch_field;
namespace res_field = core::res_field;

SlotWalk g_walk = SlotWalk::Indexed;

// Stop: the shutdown flag was seen and KV_FIREON returns at once.
enum class Step { Go, Stop };

// A field of the active server's record. The walk reads the flags several
// times for every slot, so it reads them straight through the store cells
// while KV_AS and KV_SERVERS hold what the runtime put there; anything else
// goes through the checked access, which reports what is wrong.
Value server_value(int field) {
    const core::Cell* as = core::table_cell(Table::As);
    const core::Cell* servers = core::table_cell(Table::Servers);
    if (as && servers && as->declared && servers->declared && as->global.is_integer() &&
        servers->global.is_list()) {
        const ListObj& list = servers->global.as_list();
        const std::int64_t n = as->global.as_integer();
        if (n >= 1 && static_cast<std::uint64_t>(n) <= list.size())
            if (const Value* f = core::record_field(list.at(static_cast<std::size_t>(n)), field))
                return *f;
    }
    return core::server(field);
}
bool shutdown() {
    return server_value(server_field::Shutdown).is_true();
}
bool restart() {
    return server_value(server_field::Restart).is_true();
}

// The texts the loop writes into slots on every turn and pass, made once.
const Value& text_no_branch() {
    static const Value v = Value::text("No branch");
    return v;
}
const Value& text_no_resistance() {
    static const Value v = Value::text("No resistance");
    return v;
}
const Value& text_empty() {
    static const Value v = Value::text("");
    return v;
}

// A main or start resistance is called when its address, trimmed, is not
// empty. Anything but a text cannot be a registered address.
bool has_address(const Value& a) {
    return a.is_text() && !core::trim_blanks(a.as_text()).empty();
}
void call(const Value& address) {
    core::kv_callr(address.as_text());
}

// The run: what KV_FIREON takes once at its start.
struct Run {
    Value start;  // later changes of server field 32 wait for the next run
};

// One circuit turn, and the branch it is walking.
struct Turn {
    explicit Turn(const Run& r) : run(r) {}
    const Run& run;
    std::int64_t circuit_id = 0;
    Value circuit_name;
    Value main;  // taken at the start of the turn
    std::int64_t branch_id = 0;
    Value branch_name;
    // "Circuits\circuit\branch\" while a branch is walked; a slot's name is
    // appended behind `prefix` characters.
    std::string address;
    std::size_t prefix = 0;
};

void append_name(std::string& out, const Value& name) {
    if (name.is_text())
        out += name.as_text();
    else
        out += core::trace_text(name);
}

// Slot 22 and the address of the slot about to be fired.
void aim(Turn& t, const Value& name) {
    core::set_sysmem(slot::FiringResistance, name);
    t.address.resize(t.prefix);
    append_name(t.address, name);
}

// A slot's own resistance, through the memo the index keeps for it while
// the index still holds it. The memo answers for the address of its three
// names.
void call_slot(Turn& t, const SlotCursor::Found& found) {
    SlotIndex::Slot* slot = found.live();
    if (!slot) {
        core::kv_callr(t.address);
        return;
    }
    if (slot->circuit.identity() != t.circuit_name.identity() || !t.circuit_name.identity() ||
        slot->branch.identity() != t.branch_name.identity() || !t.branch_name.identity() ||
        !slot->name.identity()) {
        slot->circuit = t.circuit_name;
        slot->branch = t.branch_name;
        slot->call = core::CallMemo{};
    }
    core::kv_callr(t.address, slot->call);
}

// The flag can change only inside a call; the test that follows a main
// resistance that is not called repeats the one before it and is left out.
Step fire_forward(Turn& t, const Value& name, const SlotCursor::Found& found) {
    aim(t, name);
    if (shutdown()) return Step::Stop;
    const bool main = has_address(t.main);
    if (main) {
        call(t.main);
        if (shutdown()) return Step::Stop;
    }
    call_slot(t, found);
    if (shutdown()) return Step::Stop;
    if (main) {
        call(t.main);
        if (shutdown()) return Step::Stop;
    }
    core::kv_doevents();
    if (shutdown()) return Step::Stop;
    return Step::Go;
}

Step fire_backward(Turn& t, const Value& name, const SlotCursor::Found& found) {
    aim(t, name);
    if (has_address(t.run.start)) call(t.run.start);
    call_slot(t, found);
    if (has_address(t.main)) call(t.main);
    core::kv_doevents();
    return shutdown() ? Step::Stop : Step::Go;
}

const Value& slot_name(const Value& record) {
    return record.as_list().at(res_field::Name);
}

SlotKey branch_key(const Turn& t) {
    return SlotKey{core::active_server(), t.circuit_id, t.branch_id};
}

bool belongs(const Value& record, const Turn& t) {
    SlotKey key;
    return slot_key(record, key) && key == branch_key(t);
}

// The walks by position, over every record of KV_RES.

Step forward_plain(Turn& t) {
    for (std::size_t pos = 1; pos <= core::table(Table::Res).size(); ++pos) {
        const Value record = core::table(Table::Res).at(pos);
        if (belongs(record, t) && fire_forward(t, slot_name(record), {}) == Step::Stop)
            return Step::Stop;
        if (restart()) break;
    }
    return Step::Go;
}

Step backward_plain(Turn& t) {
    for (std::size_t pos = core::table(Table::Res).size(); pos >= 1; --pos) {
        const ListObj& res = core::table(Table::Res);
        if (pos <= res.size()) {
            const Value record = res.at(pos);
            if (belongs(record, t) && fire_backward(t, slot_name(record), {}) == Step::Stop)
                return Step::Stop;
        }
        if (restart()) break;
    }
    return Step::Go;
}

// The same walks through the index. The plain walk tests the restart flag
// at every position it passes. Between two slots of the branch nothing is
// called, so those positions see the flag as the check after the last slot
// left it; what the index must reproduce is a flag already set when the walk
// begins, which stops it at the first position it passes, before any slot
// further on. The index holds each slot's name, as the record does while
// the index is up to date.

Step forward_indexed(Turn& t) {
    SlotCursor cursor(branch_key(t));
    std::size_t last = 0;
    for (;;) {
        cursor.set_server(core::active_server());
        const SlotCursor::Found slot = cursor.next_after(last);
        if (slot.position == 0) break;
        if (slot.position != last + 1 && restart()) break;
        const Value name = slot.slot->name;  // held: the index may be rebuilt meanwhile
        if (fire_forward(t, name, slot) == Step::Stop) return Step::Stop;
        if (restart()) break;
        last = slot.position;
    }
    return Step::Go;
}

Step backward_indexed(Turn& t) {
    SlotCursor cursor(branch_key(t));
    std::size_t last = core::table(Table::Res).size() + 1;
    for (;;) {
        cursor.set_server(core::active_server());
        const SlotCursor::Found slot = cursor.previous_before(last);
        if (slot.position == 0) break;
        if (slot.position != last - 1 && restart()) break;
        const Value name = slot.slot->name;
        if (fire_backward(t, name, slot) == Step::Stop) return Step::Stop;
        if (restart()) break;
        last = slot.position;
    }
    return Step::Go;
}

Step walk_forward(Turn& t) {
    return g_walk == SlotWalk::Indexed ? forward_indexed(t) : forward_plain(t);
}
Step walk_backward(Turn& t) {
    return g_walk == SlotWalk::Indexed ? backward_indexed(t) : backward_plain(t);
}

// The slots of one switched-on branch, in the direction mode read at the
// start of the branch: a change made by one of its slots waits for the next
// branch.
Step walk_branch(Turn& t, std::int64_t mode) {
    t.address.assign("Circuits\\");
    append_name(t.address, t.circuit_name);
    t.address += '\\';
    append_name(t.address, t.branch_name);
    t.address += '\\';
    t.prefix = t.address.size();

    // Mode 4 walks backward only, exactly as mode 2: nothing a caller asks
    // of it goes beyond that.
    const bool forward = mode == direction::Forward || mode == direction::ForwardThenBackward;
    const bool backward = mode == direction::Backward || mode == direction::ForwardThenBackward ||
                          mode == direction::BackwardAlt;
    if (forward && walk_forward(t) == Step::Stop) return Step::Stop;
    // A restart seen in the forward walk of mode 3 ends the branch there.
    // Entering the backward walk would fire the last record of KV_RES, if
    // it belongs to the branch, and then stop on the flag: one stray slot.
    if (forward && backward && restart()) return Step::Go;
    if (backward && walk_backward(t) == Step::Stop) return Step::Stop;
    return Step::Go;
}

// A branch record of the turn's circuit; its id goes into the turn.
bool branch_of(const Value& record, Turn& t) {
    if (!core::record_field(record, branch_field::Switch)) return false;
    const ListObj& b = record.as_list();
    std::int64_t server, circuit, id;
    if (!b.at(branch_field::Server).whole_number(server) ||
        !b.at(branch_field::Circuit).whole_number(circuit) ||
        !b.at(branch_field::Id).whole_number(id))
        return false;
    if (server != core::active_server() || circuit != t.circuit_id) return false;
    t.branch_id = id;
    return true;
}

Step walk_branches(Turn& t) {
    for (std::size_t pos = 1; pos <= core::table(Table::Branches).size(); ++pos) {
        std::int64_t mode = 0;
        if (!server_value(server_field::Direction).whole_number(mode)) mode = 0;
        const Value record = core::table(Table::Branches).at(pos);
        if (branch_of(record, t)) {
            const ListObj& b = record.as_list();
            t.branch_name = b.at(branch_field::Name);
            core::set_sysmem(slot::FiringBranch, t.branch_name);
            if (!core::table(Table::Res).empty() &&
                core::switch_is_on(b.at(branch_field::Switch)) &&
                walk_branch(t, mode) == Step::Stop)
                return Step::Stop;
        }
        if (restart()) break;
    }
    return Step::Go;
}

// One turn of a circuit record of the active server; Go without a turn
// for any other record.
Step circuit_turn(const Run& run, const Value& record) {
    if (!core::record_field(record, circuit_field::Switch)) return Step::Go;
    const ListObj& c = record.as_list();
    std::int64_t server, id;
    if (!c.at(circuit_field::Server).whole_number(server) || server != core::active_server() ||
        !c.at(circuit_field::Id).whole_number(id))
        return Step::Go;

    Turn t(run);
    t.circuit_id = id;
    t.circuit_name = c.at(circuit_field::Name);
    t.main = c.at(circuit_field::MainResistance);
    const Value sw = c.at(circuit_field::Switch);

    core::set_sysmem(slot::FiringCircuit, t.circuit_name);
    core::set_sysmem(slot::FiringBranch, text_no_branch());
    core::set_sysmem(slot::FiringResistance, text_no_resistance());
    // Called on every turn, whatever the switch says.
    if (has_address(t.main)) call(t.main);
    if (shutdown()) return Step::Stop;
    if (!core::table(Table::Branches).empty() && core::switch_is_on(sw)) return walk_branches(t);
    return Step::Go;
}

Step walk_circuits(const Run& run) {
    for (std::size_t pos = 1; pos <= core::table(Table::Circuits).size();) {
        const Value record = core::table(Table::Circuits).at(pos);
        if (circuit_turn(run, record) == Step::Stop) return Step::Stop;
        if (restart()) {
            core::set_server(server_field::Restart, Value::logical(false));
            pos = 1;
        } else {
            ++pos;
        }
    }
    return Step::Go;
}

// One step of incoming traffic, with the application's work area saved in
// slots 38 and 39 so that resistances called meanwhile find it again.
void process_requests() {
    std::string alias;
    std::int64_t record = 0;
    {
        const core::WorkAreas& areas = core::work_areas();
        if (areas.current_alias) alias = areas.current_alias();
        if (!alias.empty() && areas.current_record) record = areas.current_record();
    }
    core::set_sysmem(slot::RequestProcessing, Value::logical(true));
    core::set_sysmem(slot::SavedAlias, alias.empty() ? text_empty() : Value::text(alias));
    core::set_sysmem(slot::SavedRecord, Value::integer(record));
    // Until request processing is registered there is no traffic.
    core::call_if_registered("KV_CVSER", {});
    core::set_sysmem(slot::RequestProcessing, Value::logical(false));
    core::set_sysmem(slot::SavedAlias, text_empty());
    core::set_sysmem(slot::SavedRecord, Value::integer(0));
    const core::WorkAreas& areas = core::work_areas();
    if (!alias.empty() && areas.restore) areas.restore(alias, record);
}

// The systems step (registered by the systems subsystem): false when the
// server must not fire. Only a logical false refuses; a program without the
// systems step fires every server.
bool systems_allow() {
    const Value answer = core::call_if_registered("KV_SYSWORK", {});
    return !(answer.is_logical() && !answer.as_logical());
}

}  // namespace

void set_slot_walk(SlotWalk walk) {
    g_walk = walk;
}

void kv_fireon() {
    // Without a server every check point would report the same error again.
    if (!core::active_server_record()) return;
    const Run run{core::server(server_field::StartResistance)};
    if (has_address(run.start)) call(run.start);
    if (!systems_allow()) return;
    if (core::table(Table::Circuits).empty()) return;
    for (;;) {
        core::kv_doevents();
        process_requests();
        if (walk_circuits(run) == Step::Stop) return;
        // The walk sees the flag only in turns of the server's own circuits.
        // Looking once a pass as well lets an idle resistance or request
        // processing stop a server whose table holds other servers'
        // circuits only.
        if (shutdown()) return;
    }
}

}  // namespace kv::engine
