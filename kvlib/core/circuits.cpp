// Circuits, branches and resistance slots as definitions (see circuits.hpp).
#include "kvlib/core/circuits.hpp"

#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {

namespace {

// Fills the circuit, branch and resistance tables, or names the target of a veto, depending on the
// mode held in Flag3. The same call serves both purposes: with Flag3 at 2 it appends or changes a
// definition, with 3 it writes into the current veto, and with other values the defining
// operations do nothing. New records take the active server and an id from that server's counters,
// and the setters then change the latest record that server owns. Calls must therefore run from
// the outside in: circuit, then branch, then resistance, each followed by its own setters.
constexpr std::int64_t kCodeDefinition = 2;
constexpr std::int64_t kVetoDefinition = 3;

// Read afresh on each call, so a change of Flag3 takes effect with the next operation.
std::int64_t mode() {
    return flag(Table::Flag3);
}

// Writes a field of the current record of a table, if there is one.
void amend(Table t, int field, const Value& v) {
    // Without a current record, or without that field in it, the write is dropped silently. A
    // setter called before its record exists thus has no effect.
    ListObj* rec = current_record(t);
    if (!rec) return;
    if (Value* f = rec->get(static_cast<std::size_t>(field))) *f = v;
}

// Counters are read and returned as they are stored.
Value counter(int field) {
    return server(field);
}

}  // namespace

ListObj* current_record(Table t) {
    const std::int64_t as = active_server();
    ListObj& list = table(t);
    // Searches from the end, because new records are appended there. Positions start at 1, so the
    // unsigned pos stops at 0 without wrapping, and an empty table skips the loop. The pointer
    // leads to the record inside the table, so writing through it changes the stored definition.
    for (std::size_t pos = list.size(); pos >= 1; --pos) {
        Value& rec = list.at(pos);
        if (owned_by(rec, as)) return &rec.as_list();
    }
    return nullptr;
}

bool switch_is_on(const Value& sw) {
    // A value that is not a text counts as off instead of raising an error.
    return sw.is_text() && names_match(sw.as_text(), "ON", NameRule{Match::Prefix, true, true});
}

void kv_newcircuit(const Value& name) {
    if (mode() == kCodeDefinition) {
        const std::int64_t id = next_counter(server_field::Circuits);
        table(Table::Circuits)
            .append(Value::list({Value::integer(active_server()), Value::integer(id), name,
                                 Value::text(""), Value::text("OFF")}));
        if (trace_on())
            trace_report(" Creating New CIRCUIT...",
                         {" CIRCUIT NAME       : " + trace_text(name),
                          " CIRCUIT ID         : " + right_aligned(Value::integer(id))});
    } else if (mode() == kVetoDefinition) {
        amend(Table::Vetos, veto_field::TargetCircuit, name);
    } else {
        ignored_definition("KV_NEWCIRCUIT", Table::Flag3, kCodeDefinition, "circuits");
    }
}

void kv_mresis(const Value& address) {
    if (mode() == kCodeDefinition)
        amend(Table::Circuits, circuit_field::MainResistance, address);
    else if (mode() == kVetoDefinition)
        amend(Table::Vetos, veto_field::TargetResistance, address);
    else
        ignored_definition("KV_MRESIS", Table::Flag3, kCodeDefinition, "main resistances");
}

void kv_mswitch(const Value& value) {
    if (mode() == kCodeDefinition)
        amend(Table::Circuits, circuit_field::Switch, value);
    else
        ignored_definition("KV_MSWITCH", Table::Flag3, kCodeDefinition, "circuit switches");
}

void kv_newbranch(const Value& name) {
    if (mode() == kCodeDefinition) {
        const Value circuit = counter(server_field::Circuits);
        const std::int64_t id = next_counter(server_field::Branches);
        table(Table::Branches)
            .append(Value::list({Value::integer(active_server()), circuit, Value::integer(id), name,
                                 Value::integer(0), Value::text("OFF")}));
        if (trace_on())
            trace_report(" Creating New BRANCH...",
                         {" BRANCH NAME       : " + trace_text(name),
                          " BRANCH ID         : " + right_aligned(Value::integer(id))});
    } else if (mode() == kVetoDefinition) {
        amend(Table::Vetos, veto_field::TargetBranch, name);
    } else {
        ignored_definition("KV_NEWBRANCH", Table::Flag3, kCodeDefinition, "branches");
    }
}

void kv_bpato(const Value& value) {
    if (mode() == kCodeDefinition)
        amend(Table::Branches, branch_field::Parallel, value);
    else
        ignored_definition("KV_BPATO", Table::Flag3, kCodeDefinition, "parallel values");
}

void kv_bswitch(const Value& value) {
    if (mode() == kCodeDefinition)
        amend(Table::Branches, branch_field::Switch, value);
    else
        ignored_definition("KV_BSWITCH", Table::Flag3, kCodeDefinition, "branch switches");
}

void kv_nresis(const Value& name) {
    if (mode() == kCodeDefinition) {
        const Value circuit = counter(server_field::Circuits);
        const Value branch = counter(server_field::Branches);
        const std::int64_t id = next_counter(server_field::Slots);
        table(Table::Res)
            .append(Value::list(
                {Value::integer(active_server()), circuit, branch, Value::integer(id), name}));
        if (trace_on())
            trace_report(" Creating New RESISTANCE...",
                         {" RESISTANCE NAME       : " + trace_text(name),
                          " RESISTANCE ID         : " + right_aligned(Value::integer(id))});
    } else if (mode() == kVetoDefinition) {
        amend(Table::Vetos, veto_field::TargetResistance, name);
    } else {
        ignored_definition("KV_NRESIS", Table::Flag3, kCodeDefinition, "resistance slots");
    }
}

void register_circuit_routines() {
    register_command("KV_NEWCIRCUIT", kv_newcircuit);
    register_command("KV_MRESIS", kv_mresis);
    register_command("KV_MSWITCH", kv_mswitch);
    register_command("KV_NEWBRANCH", kv_newbranch);
    register_command("KV_BPATO", kv_bpato);
    register_command("KV_BSWITCH", kv_bswitch);
    register_command("KV_NRESIS", kv_nresis);
    // The readers below ignore their arguments and work in every mode. The last three read the
    // firing position from system slots, which nothing here sets.
    register_routine("KV_CC", [](Args) { return counter(server_field::Circuits); });
    register_routine("KV_BC", [](Args) { return counter(server_field::Branches); });
    register_routine("KV_RESC", [](Args) { return counter(server_field::Slots); });
    register_routine("KV_GACIRCUIT", [](Args) { return sysmem(slot::FiringCircuit); });
    register_routine("KV_GABRANCH", [](Args) { return sysmem(slot::FiringBranch); });
    register_routine("KV_GARES", [](Args) { return sysmem(slot::FiringResistance); });
}

}  // namespace kv::core
