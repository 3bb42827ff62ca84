// Vetoes, channels and connections as definitions (see definitions.hpp).
#include "kvlib/comm/definitions.hpp"

#include <string>

#include "kvlib/comm/subcodes.hpp"
#include "kvlib/core/circuits.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"

namespace kv::comm {

using core::Table;
namespace sf = core::server_field;
namespace cf = core::connection_field;

namespace {

// Whether KV_FLAG3 holds the mode; when not, the operation is noted as one
// that did nothing.
bool in_mode(std::int64_t mode, std::string_view operation, std::string_view defines) {
    if (core::flag(Table::Flag3) == mode) return true;
    core::ignored_definition(operation, Table::Flag3, mode, defines);
    return false;
}

// Writes a field of the active server's current record of a table; nothing
// when it has none.
void amend(Table t, int field, const Value& v) {
    // Both lookups can come back null: with no current record, or no such field in it, the value
    // is dropped without an error.
    if (core::ListObj* rec = core::current_record(t))
        if (Value* f = rec->get(static_cast<std::size_t>(field))) *f = v;
}

// Appends a record {KV_AS, id, name, rest...} after counting it in the
// server's counter field; returns the new id.
std::int64_t define(Table t, int counter_field, const Value& name, std::vector<Value> rest) {
    const std::int64_t id = core::next_counter(counter_field);
    // The three leading fields take positions 1 to 3, so the first value of `rest` lands at
    // position 4, where the type is kept.
    std::vector<Value> rec{Value::integer(core::active_server()), Value::integer(id), name};
    for (Value& v : rest) rec.push_back(std::move(v));
    core::table(t).append(Value::list(std::move(rec)));
    return id;
}

// " Creating New VETO...", then " VETO NAME       : " and " VETO ID         : ".
void trace_definition(const std::string& kind, const Value& name, std::int64_t id) {
    // Leaves before any of the texts below are built, so a definition costs no formatting while
    // tracing is off.
    if (!core::trace_on()) return;
    core::trace_report(" Creating New " + kind + "...",
                       {" " + kind + " NAME       : " + core::trace_text(name),
                        " " + kind + " ID         : " + core::right_aligned(Value::integer(id))});
}

}  // namespace

// The mode is tested before the counter is touched, so a refused call uses up no id and appends
// nothing. The four empty values reserve positions 4 to 7, which later commands such as kv_vtype
// fill in place.
void kv_newveto(const Value& name) {
    if (!in_mode(kVetoChannelMode, "KV_NEWVETO", "vetoes")) return;
    const std::int64_t id =
        define(Table::Vetos, sf::Vetoes, name, {Value(), Value(), Value(), Value()});
    trace_definition("VETO", name, id);
}

void kv_vtype(const Value& type) {
    if (in_mode(kVetoChannelMode, "KV_VTYPE", "veto types"))
        amend(Table::Vetos, core::veto_field::Type, type);
}

// Shares the veto mode but has its own table and counter, so channel ids and veto ids run
// independently of each other.
void kv_newchannel(const Value& name) {
    if (!in_mode(kVetoChannelMode, "KV_NEWCHANNEL", "channels")) return;
    const std::int64_t id =
        define(Table::Channels, sf::Channels, name, {Value(), Value(), Value(), Value()});
    trace_definition("CHANNEL", name, id);
}

void kv_chtype(const Value& type) {
    if (in_mode(kVetoChannelMode, "KV_CHTYPE", "channel types"))
        amend(Table::Channels, core::channel_field::Type, type);
}

void kv_newconnection(const Value& name) {
    if (!in_mode(kConnectionMode, "KV_NEWCONNECTION", "connections")) return;
    std::vector<Value> rest;
    // Puts a zero in each position from 4 to 12, nine in all, so that the list pushed next falls
    // on position 13, cf::Targets. kv_conserver looks for the list exactly there, so the loop
    // bounds and the field numbers must change together.
    for (int f = cf::Type; f < cf::Targets; ++f) rest.push_back(Value::integer(0));
    rest.push_back(Value::list());
    const std::int64_t id = define(Table::Connections, sf::Connections, name, std::move(rest));
    trace_definition("CONNECTION", name, id);
}

void kv_contype(const Value& type) {
    if (in_mode(kConnectionMode, "KV_CONTYPE", "connection types"))
        amend(Table::Connections, cf::Type, type);
}

void kv_conset(const Value& value, const Value& n) {
    if (!in_mode(kConnectionMode, "KV_CONSET", "connection settings")) return;
    std::int64_t setting = 0;
    // whole_number has to come first, since it fills `setting` for the range tests. The upper
    // bound is 12 - 4 = 8. A setting of 0 would fall on the type, which kv_contype writes.
    if (!n.whole_number(setting) || setting < 1 || setting > cf::Electron - cf::Type) {
        core::raise_error(core::gencode::Argument, subcode::BadSetting, "Argument error",
                          "KV_CONSET setting " + core::show_value(n) + " is not one of 1 to 8",
                          "KVLIB");
        return;
    }
    // Setting 1 goes to position 5 and setting 8 to position 12, the last one before the server
    // list.
    amend(Table::Connections, cf::Type + static_cast<int>(setting), value);
}

// Adds one server per call, so a connection to three servers takes three calls after
// kv_newconnection. Without a current connection the call does nothing, as with amend.
void kv_conserver(const Value& name) {
    if (!in_mode(kConnectionMode, "KV_CONSERVER", "connections' servers")) return;
    core::ListObj* rec = core::current_record(Table::Connections);
    if (!rec) return;
    Value* list = rec->get(cf::Targets);
    // The field is checked before as_list is used on it; anything but a list is reported and left
    // as it stands.
    if (!list || !list->is_list()) {
        core::raise_error(core::gencode::Argument, subcode::ServerListNotList, "Argument error",
                          "KV_CONSERVER: the connection's server list (position 13) holds " +
                              (list ? core::show_value(*list) : std::string("nothing")),
                          "KVLIB");
        return;
    }
    // Appends to the list inside the record itself, so nothing is written back. Names keep the
    // order of the calls, and a name given twice is listed twice.
    list->as_list().append(name);
}

void register_definition_routines() {
    using core::Args;
    using core::register_command;
    using core::register_routine;
    register_command("KV_NEWVETO", kv_newveto);
    register_command("KV_VTYPE", kv_vtype);
    register_command("KV_NEWCHANNEL", kv_newchannel);
    register_command("KV_CHTYPE", kv_chtype);
    register_command("KV_NEWCONNECTION", kv_newconnection);
    register_command("KV_CONTYPE", kv_contype);
    register_command("KV_CONSERVER", kv_conserver);
    register_command("KV_CONSET", kv_conset);
    // These three ignore their arguments and read the counter field anew at each call, the same
    // field that define advances.
    register_routine("KV_VETOSC", [](Args) { return core::server(sf::Vetoes); });
    register_routine("KV_CHC", [](Args) { return core::server(sf::Channels); });
    register_routine("KV_CONC", [](Args) { return core::server(sf::Connections); });
}

}  // namespace kv::comm
