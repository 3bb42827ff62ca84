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

// The run: what KV_FIREON takes once at its start, and the active server,
// carried through the walk. Only a call can change KV_AS, so the walk reads
// it again after every call it makes (call(), call_idle(), call_slot(),
// request processing, the systems step), and nowhere else.
struct Run {
    Value start;  // later changes of server field 32 wait for the next run
    std::int64_t server = 0;
    const ListObj* record = nullptr;  // the server's, nullptr when there is none
    std::string address;              // the turns' address, its buffer kept for the run
};

// A field of the carried server's record; anything the runtime did not put
// there goes through the checked access, which reports what is wrong.
Value server_value(const Run& run, int field) {
    if (run.record)
        if (const Value* f = run.record->get(static_cast<std::size_t>(field))) return *f;
    return core::server(field);
}

// After a call: the active server and its record as they are now.
void reread_server(Run& run) {
    run.server = core::active_server();
    run.record = core::server_record(run.server);
}

// A flag of the carried server, tested several times a slot.
bool flag_set(const Run& run, int field) {
    if (run.record)
        if (const Value* f = run.record->get(static_cast<std::size_t>(field))) return f->is_true();
    return core::server(field).is_true();
}
bool shutdown(const Run& run) {
    return flag_set(run, server_field::Shutdown);
}
bool restart(const Run& run) {
    return flag_set(run, server_field::Restart);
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
void call(Run& run, const Value& address) {
    core::kv_callr(address.as_text());
    reread_server(run);
}
void call_idle(Run& run) {
    core::kv_doevents();
    reread_server(run);
}

// Request processing and the systems step, once they are registered.
Value call_if_registered(Run& run, core::KnownRoutine& routine) {
    core::Routine* r = routine.get();
    if (!r || !r->defined()) return Value();
    const Value answer = core::call_routine(*r, {});
    reread_server(run);
    return answer;
}

// One circuit turn, and the branch it is walking.
struct Turn {
    explicit Turn(Run& r) : run(r), address(r.address) {}
    Run& run;
    std::int64_t circuit_id = 0;
    Value circuit_name;
    Value main;  // taken at the start of the turn
    std::int64_t branch_id = 0;
    Value branch_name;
    // "Circuits\circuit\branch\" while a branch is walked; a slot's name is
    // appended behind `prefix` characters.
    std::string& address;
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
    Run& run = t.run;
    SlotIndex::Slot* slot = found.live();
    if (!slot) {
        core::kv_callr(t.address);
    } else {
        if (slot->circuit.identity() != t.circuit_name.identity() || !t.circuit_name.identity() ||
            slot->branch.identity() != t.branch_name.identity() || !t.branch_name.identity() ||
            !slot->name.identity()) {
            slot->circuit = t.circuit_name;
            slot->branch = t.branch_name;
            slot->call = core::CallMemo{};
        }
        core::kv_callr(t.address, slot->call, run.server);
    }
    reread_server(run);
}

// The flag can change only inside a call; the test that follows a main
// resistance that is not called repeats the one before it and is left out.
Step fire_forward(Turn& t, const Value& name, const SlotCursor::Found& found) {
    Run& run = t.run;
    aim(t, name);
    if (shutdown(run)) return Step::Stop;
    const bool main = has_address(t.main);
    if (main) {
        call(run, t.main);
        if (shutdown(run)) return Step::Stop;
    }
    call_slot(t, found);
    if (shutdown(run)) return Step::Stop;
    if (main) {
        call(run, t.main);
        if (shutdown(run)) return Step::Stop;
    }
    call_idle(run);
    if (shutdown(run)) return Step::Stop;
    return Step::Go;
}

Step fire_backward(Turn& t, const Value& name, const SlotCursor::Found& found) {
    Run& run = t.run;
    aim(t, name);
    if (has_address(run.start)) call(run, run.start);
    call_slot(t, found);
    if (has_address(t.main)) call(run, t.main);
    call_idle(run);
    return shutdown(run) ? Step::Stop : Step::Go;
}

const Value& slot_name(const Value& record) {
    return record.as_list().at(res_field::Name);
}

SlotKey branch_key(const Turn& t) {
    return SlotKey{t.run.server, t.circuit_id, t.branch_id};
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
        if (restart(t.run)) break;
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
        if (restart(t.run)) break;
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
        cursor.set_server(t.run.server);
        const SlotCursor::Found slot = cursor.next_after(last);
        if (slot.position == 0) break;
        if (slot.position != last + 1 && restart(t.run)) break;
        const Value name = slot.slot->name;  // held: the index may be rebuilt meanwhile
        if (fire_forward(t, name, slot) == Step::Stop) return Step::Stop;
        if (restart(t.run)) break;
        last = slot.position;
    }
    return Step::Go;
}

Step backward_indexed(Turn& t) {
    SlotCursor cursor(branch_key(t));
    std::size_t last = core::table(Table::Res).size() + 1;
    for (;;) {
        cursor.set_server(t.run.server);
        const SlotCursor::Found slot = cursor.previous_before(last);
        if (slot.position == 0) break;
        if (slot.position != last - 1 && restart(t.run)) break;
        const Value name = slot.slot->name;
        if (fire_backward(t, name, slot) == Step::Stop) return Step::Stop;
        if (restart(t.run)) break;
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
    if (forward && backward && restart(t.run)) return Step::Go;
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
    if (server != t.run.server || circuit != t.circuit_id) return false;
    t.branch_id = id;
    return true;
}

Step walk_branches(Turn& t) {
    for (std::size_t pos = 1; pos <= core::table(Table::Branches).size(); ++pos) {
        std::int64_t mode = 0;
        if (!server_value(t.run, server_field::Direction).whole_number(mode)) mode = 0;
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
        if (restart(t.run)) break;
    }
    return Step::Go;
}

// One turn of a circuit record of the active server; Go without a turn
// for any other record.
Step circuit_turn(Run& run, const Value& record) {
    if (!core::record_field(record, circuit_field::Switch)) return Step::Go;
    const ListObj& c = record.as_list();
    std::int64_t server, id;
    if (!c.at(circuit_field::Server).whole_number(server) || server != run.server ||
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
    if (has_address(t.main)) call(run, t.main);
    if (shutdown(run)) return Step::Stop;
    if (!core::table(Table::Branches).empty() && core::switch_is_on(sw)) return walk_branches(t);
    return Step::Go;
}

Step walk_circuits(Run& run) {
    for (std::size_t pos = 1; pos <= core::table(Table::Circuits).size();) {
        const Value record = core::table(Table::Circuits).at(pos);
        if (circuit_turn(run, record) == Step::Stop) return Step::Stop;
        if (restart(run)) {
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
void process_requests(Run& run) {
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
    static core::KnownRoutine cvser("KV_CVSER");
    call_if_registered(run, cvser);
    core::set_sysmem(slot::RequestProcessing, Value::logical(false));
    core::set_sysmem(slot::SavedAlias, text_empty());
    core::set_sysmem(slot::SavedRecord, Value::integer(0));
    const core::WorkAreas& areas = core::work_areas();
    if (!alias.empty() && areas.restore) areas.restore(alias, record);
}

// The systems step (registered by the systems subsystem): false when the
// server must not fire. Only a logical false refuses; a program without the
// systems step fires every server.
bool systems_allow(Run& run) {
    static core::KnownRoutine syswork("KV_SYSWORK");
    const Value answer = call_if_registered(run, syswork);
    return !(answer.is_logical() && !answer.as_logical());
}

}  // namespace

void set_slot_walk(SlotWalk walk) {
    g_walk = walk;
}

void kv_fireon() {
    // Without a server every check point would report the same error again.
    if (!core::active_server_record()) return;
    Run run;
    run.start = core::server(server_field::StartResistance);
    reread_server(run);
    if (has_address(run.start)) call(run, run.start);
    if (!systems_allow(run)) return;
    if (core::table(Table::Circuits).empty()) return;
    for (;;) {
        call_idle(run);
        process_requests(run);
        if (walk_circuits(run) == Step::Stop) return;
        // The walk sees the flag only in turns of the server's own circuits.
        // Looking once a pass as well lets an idle resistance or request
        // processing stop a server whose table holds other servers'
        // circuits only.
        if (shutdown(run)) return;
    }
}

}  // namespace kv::engine
