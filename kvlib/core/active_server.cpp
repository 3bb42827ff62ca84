// The active server and the access to its record (see active_server.hpp).
#include "kvlib/core/active_server.hpp"

#include <string>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/subcodes.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {

namespace {

Value report_short_record(const ListObj& rec, int field) {
    return raise_error(
        gencode::Bound, subcode::ShortRecord, "Bound error",
        "server record field " + std::to_string(field) + " of " + std::to_string(rec.size()),
        "KVLIB");
}

}  // namespace

std::int64_t active_server() {
    // The firing loop asks several times a slot: KV_AS as the runtime
    // stores it is read straight from its cell.
    const Cell* c = table_cell(Table::As);
    if (c && c->declared && c->global.is_integer()) return c->global.as_integer();
    return whole_or_zero(table_value(Table::As));
}

void set_active_server(std::int64_t server) {
    set_table_value(Table::As, Value::integer(server));
}

ListObj* server_record(std::int64_t server) {
    const Cell* c = table_cell(Table::Servers);
    if (!c || !c->declared || !c->global.is_list() || server < 1) return nullptr;
    Value* rec = c->global.as_list().get(static_cast<std::size_t>(server));
    return rec && rec->is_list() ? &rec->as_list() : nullptr;
}

ListObj* active_server_record() {
    if (ListObj* rec = server_record(active_server())) return rec;
    // Says what is wrong: no KV_ON, a table that is no list, or no server there.
    const std::size_t servers = table(Table::Servers).size();
    raise_error(gencode::Bound, subcode::NoServer, "Bound error",
                "no active server (KV_AS is " + show_value(table_value(Table::As)) + " of " +
                    std::to_string(servers) + " servers)",
                "KVLIB");
    return nullptr;
}

Value server(int field) {
    ListObj* rec = active_server_record();
    if (!rec) return Value();
    if (const Value* v = rec->get(static_cast<std::size_t>(field))) return *v;
    return report_short_record(*rec, field);
}

void set_server(int field, Value v) {
    ListObj* rec = active_server_record();
    if (!rec) return;
    if (Value* f = rec->get(static_cast<std::size_t>(field))) {
        *f = std::move(v);
        return;
    }
    report_short_record(*rec, field);
}

std::int64_t next_counter(int field) {
    std::int64_t n = 0;
    Value current = server(field);
    // A number too large for the next id, or at the largest one, would
    // start again or overflow: ids would repeat. It stays where it is.
    const bool whole = current.whole_number(n);
    if ((current.is_number() && !whole) || n == INT64_MAX) {
        raise_error(gencode::Argument, subcode::CounterFull, "Counter overflow",
                    "server record field " + std::to_string(field) + " holds " +
                        show_value(current) + ", past which there is no next id",
                    "KVLIB");
        return whole ? n : 0;
    }
    if (!whole) n = 0;
    ++n;
    set_server(field, Value::integer(n));
    return n;
}

ServerSwitch::ServerSwitch() : before_(table_value(Table::As)) {}

ServerSwitch::ServerSwitch(std::int64_t server) : ServerSwitch() {
    set_active_server(server);
}

ServerSwitch::ServerSwitch(const Value& server) : ServerSwitch() {
    to(server);
}

ServerSwitch::~ServerSwitch() {
    // Quietly: a destructor may run while an exception unwinds, and the
    // cell exists once any KV_ON has run.
    if (Cell* c = table_cell(Table::As)) c->global = std::move(before_);
}

void ServerSwitch::to(const Value& server) {
    set_table_value(Table::As, server);
}

}  // namespace kv::core
