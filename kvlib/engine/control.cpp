// The engine control commands (see control.hpp). The working circuit and
// branch are positions in KV_CIRCUITS and KV_BRANCHES (server fields 19 and
// 20), 0 for none; a command that needs one when none is chosen changes
// nothing.
#include "kvlib/engine/control.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/engine/firing_loop.hpp"
#include "kvlib/engine/subcodes.hpp"

namespace kv::engine {

namespace {

using core::ListObj;
using core::Table;
using core::Value;
namespace server_field = core::server_field;
namespace circuit_field = core::circuit_field;
namespace branch_field = core::branch_field;

constexpr core::NameRule kNameRule{core::Match::Exact, true, true};

void set_direction(std::int64_t mode) {
    core::set_server(server_field::Direction, Value::integer(mode));
}

// The record a working position (server field 19 or 20) names, or nullptr
// when none is chosen. A position that names no record is reported, and
// the hook's answer goes to *error when the caller has a result to give.
ListObj* working_record(Table t, int field, Value* error = nullptr) {
    if (!core::active_server_record()) return nullptr;
    const Value chosen = core::server(field);
    std::int64_t pos = 0;
    if (chosen.whole_number(pos) && pos == 0) return nullptr;
    ListObj& list = core::table(t);
    if (chosen.whole_number(pos) && pos >= 1 && static_cast<std::size_t>(pos) <= list.size() &&
        list.at(static_cast<std::size_t>(pos)).is_list())
        return &list.at(static_cast<std::size_t>(pos)).as_list();
    Value answer = core::raise_error(
        core::gencode::Bound, subcode::NoWorkingRecord, "Bound error",
        std::string(field == server_field::WorkingCircuit ? "working circuit "
                                                          : "working branch ") +
            core::show_value(chosen) + " names no record of " + std::string(core::table_name(t)) +
            " (" + std::to_string(list.size()) + " records)",
        "KVLIB");
    if (error) *error = std::move(answer);
    return nullptr;
}

void write_field(ListObj* record, int field, const Value& v) {
    if (!record) return;
    if (Value* f = record->get(static_cast<std::size_t>(field))) {
        *f = v;
        return;
    }
    core::raise_error(core::gencode::Bound, subcode::NoWorkingRecord, "Bound error",
                      "field " + std::to_string(field) + " of a record of " +
                          std::to_string(record->size()) + " fields",
                      "KVLIB");
}

// A field of the working branch; nothing when none is chosen.
Value read_branch_field(int field) {
    Value result;
    const ListObj* branch = working_record(Table::Branches, server_field::WorkingBranch, &result);
    if (!branch) return result;
    if (const Value* f = branch->get(static_cast<std::size_t>(field))) return *f;
    return core::raise_error(core::gencode::Bound, subcode::NoWorkingRecord, "Bound error",
                             "field " + std::to_string(field) + " of a record of " +
                                 std::to_string(branch->size()) + " fields",
                             "KVLIB");
}

bool name_is_text(const Value& name, const char* op) {
    if (name.is_text()) return true;
    core::raise_error(
        core::gencode::Argument, subcode::NameNotText, "Argument error",
        std::string(op) + " needs the name as a text; it was given " + core::show_value(name),
        "KVLIB");
    return false;
}

// Whether a record's name field, trimmed and upper-cased, equals the wanted
// name treated the same way.
bool named(const Value& record, int field, std::string_view wanted) {
    const Value* name = core::record_field(record, field);
    return name && name->is_text() && core::names_match(name->as_text(), wanted, kNameRule);
}

bool same_id(const Value* a, std::int64_t id) {
    std::int64_t v;
    return a && a->whole_number(v) && v == id;
}

}  // namespace

void kv_shutdown() {
    core::set_server(server_field::Shutdown, Value::logical(true));
}
void kv_restart() {
    core::set_server(server_field::Restart, Value::logical(true));
}
void kv_sddown() {
    set_direction(direction::Forward);
}
void kv_sdup() {
    set_direction(direction::Backward);
}
void kv_sddu() {
    set_direction(direction::ForwardThenBackward);
}
void kv_sdud() {
    set_direction(direction::BackwardAlt);
}

void kv_wcircuit(const Value& name) {
    if (!core::active_server_record() || !name_is_text(name, "KV_WCIRCUIT")) return;
    const std::int64_t as = core::active_server();
    const ListObj& circuits = core::table(Table::Circuits);
    for (std::size_t pos = 1; pos <= circuits.size(); ++pos) {
        const Value& rec = circuits.at(pos);
        if (core::owned_by(rec, as) && named(rec, circuit_field::Name, name.as_text())) {
            core::set_server(server_field::WorkingCircuit,
                             Value::integer(static_cast<std::int64_t>(pos)));
            return;
        }
    }
}

void kv_ewcircuit() {
    core::set_server(server_field::WorkingCircuit, Value::integer(0));
}

void kv_smres(const Value& address) {
    write_field(working_record(Table::Circuits, server_field::WorkingCircuit),
                circuit_field::MainResistance, address);
}
void kv_smson() {
    write_field(working_record(Table::Circuits, server_field::WorkingCircuit),
                circuit_field::Switch, Value::text("ON"));
}
void kv_smsoff() {
    write_field(working_record(Table::Circuits, server_field::WorkingCircuit),
                circuit_field::Switch, Value::text("OFF"));
}

void kv_wbranch(const Value& name) {
    if (!name_is_text(name, "KV_WBRANCH")) return;
    // Without a working circuit there is no circuit to look in: the working
    // branch stays as it is, as when no branch matches.
    const ListObj* circuit = working_record(Table::Circuits, server_field::WorkingCircuit);
    if (!circuit) return;
    std::int64_t circuit_id = 0;
    const Value* id = circuit->get(circuit_field::Id);
    if (!id || !id->whole_number(circuit_id)) return;
    const std::int64_t as = core::active_server();
    const ListObj& branches = core::table(Table::Branches);
    for (std::size_t pos = 1; pos <= branches.size(); ++pos) {
        const Value& rec = branches.at(pos);
        if (core::owned_by(rec, as) &&
            same_id(core::record_field(rec, branch_field::Circuit), circuit_id) &&
            named(rec, branch_field::Name, name.as_text())) {
            core::set_server(server_field::WorkingBranch,
                             Value::integer(static_cast<std::int64_t>(pos)));
            return;
        }
    }
}

void kv_ewbranch() {
    core::set_server(server_field::WorkingBranch, Value::integer(0));
}

void kv_sson() {
    write_field(working_record(Table::Branches, server_field::WorkingBranch), branch_field::Switch,
                Value::text("ON"));
}
void kv_ssoff() {
    write_field(working_record(Table::Branches, server_field::WorkingBranch), branch_field::Switch,
                Value::text("OFF"));
}
void kv_sparallel(const Value& value) {
    write_field(working_record(Table::Branches, server_field::WorkingBranch),
                branch_field::Parallel, value);
}
Value kv_gbss() {
    return read_branch_field(branch_field::Switch);
}
Value kv_gparallel() {
    return read_branch_field(branch_field::Parallel);
}

void kv_smsr(const Value& address) {
    core::set_server(server_field::StartResistance, address);
}

void kv_sleept(const Value& seconds) {
    double wait = 0;
    if (seconds.is_text()) {
        wait = core::text_to_number(seconds.as_text()).as_number();
    } else if (seconds.is_number()) {
        // A number is taken as the seconds it already is.
        wait = seconds.as_number();
    } else {
        core::raise_error(core::gencode::Argument, subcode::SecondsNotText, "Argument error",
                          "KV_SLEEPT needs the number of seconds as a text; it was given " +
                              core::show_value(seconds),
                          "KVLIB");
        return;
    }
    if (!(wait > 0)) return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const std::chrono::duration<double> length(wait);
    for (;;) {
        const auto elapsed = Clock::now() - start;
        if (elapsed >= length) return;
        if (core::table(Table::Idle).empty()) {
            // Nothing to call: sleep rather than spin, in slices short enough
            // to end the wait on time. The slice is taken in seconds: a wait
            // given as a long run of digits is longer than the clock's ticks
            // can count.
            const std::chrono::duration<double> left = length - elapsed;
            std::this_thread::sleep_for(std::min(left, std::chrono::duration<double>(0.01)));
            continue;
        }
        core::kv_doevents();
    }
}

}  // namespace kv::engine
