// Servers, sharing level and shared path (see servers.hpp).
#include "kvlib/core/servers.hpp"

#include "kvlib/core/eval.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {

namespace {

// Keeps the server table, the sharing level and the shared path, all held in the tables that KV_ON
// lays down, so KV_ON has to run first. A new server is appended to its table and made active
// before the installed registration callback hears of it, and the trace screen comes last. Setting
// the sharing level stores it and, for two of its values, runs a start-up routine looked up by
// name. The callback lives in a function-local static, so it can be installed even while other
// static objects are being constructed.
ServerRegistration& registration() {
    static ServerRegistration r;
    return r;
}

Value new_server_record(const Value& name, const Value& type, const Value& eigenvalue) {
    using namespace server_field;
    // Field numbers are 1-based and the vector is 0-based, so set() subtracts one: Name (1) lands
    // in f[0], MethodObject (38) in f[37]. A new field needs both a larger Count and a set() line
    // here, or it starts as a default Value.
    std::vector<Value> f(Count);
    auto set = [&](int field, Value v) { f[static_cast<std::size_t>(field - 1)] = std::move(v); };
    set(Name, name);
    set(Type, type);
    set(Eigenvalue, eigenvalue);
    // Relies on the twelve counters, Atoms (4) to Connections (15), having consecutive field
    // numbers.
    for (int c = Atoms; c <= Connections; ++c) set(c, Value::integer(0));
    set(Shutdown, Value::logical(false));
    set(Restart, Value::logical(false));
    set(Direction, Value::integer(1));
    set(WorkingCircuit, Value::integer(0));
    set(WorkingBranch, Value::integer(0));
    set(InputChannel, Value::text(""));
    set(ConnectionAccepted, Value::logical(false));
    set(ReceivingVeto, Value::text(""));
    set(SendingVeto, Value::text(""));
    set(ArrivalKind, Value::integer(0));
    set(ArrivedVeto, Value::text(""));
    set(ExchangeSeen, Value::integer(0));
    set(RequestRecord, Value::integer(0));
    set(AcceptedConnections, Value::list());
    set(OwnConnection, Value::integer(0));
    set(FirstExchangePass, Value::logical(true));
    set(StartResistance, Value::text(""));
    set(Classes, Value::integer(0));
    set(Objects, Value::integer(0));
    set(WithObjectName, Value::text(""));
    set(WithObjectId, Value::integer(0));
    set(InMethodCall, Value::logical(false));
    set(MethodObject, Value::text(""));
    return Value::list(std::move(f));
}

// A slot that holds no whole number matches no level, and no error is raised for its content.
bool level_is(std::int64_t level) {
    std::int64_t l = 0;
    return sysmem(slot::SharingLevel).whole_number(l) && l == level;
}

}  // namespace

std::string trace_text(const Value& v) {
    if (v.is_text()) return std::string(v.as_text());
    if (v.is_number()) return number_text(v);
    return show_value(v);
}

void set_server_registration(ServerRegistration r) {
    registration() = std::move(r);
}

void kv_newserver(const Value& name, const Value& type, const Value& eigenvalue) {
    ListObj& servers = table(Table::Servers);
    servers.append(new_server_record(name, type, eigenvalue));
    // Held as a Value of its own, not as a reference into the list, because the callback below may
    // change the table before the trace reads the record.
    const Value record = servers.items.back();
    // Server positions are 1-based, so the size after the append is the new server's position:
    // with two servers already there, the third becomes active as 3.
    set_active_server(static_cast<std::int64_t>(servers.size()));

    // The callback may not be installed, and calling an empty std::function throws, hence the
    // second test.
    if (level_is(2) && registration()) registration()(name, type, eigenvalue);

    // trace_report makes the same test, but only after its arguments exist; testing here avoids
    // building fifteen strings when tracing is off.
    if (trace_on()) {
        const ListObj& r = record.as_list();
        auto counter = [&](int f) { return right_aligned(r.at(static_cast<std::size_t>(f))); };
        using namespace server_field;
        trace_report(" Creating New Server...",
                     {" SERVER NAME                : " + trace_text(r.at(Name)),
                      " SERVER TYPE                : " + trace_text(r.at(Type)),
                      " SERVER EIGENVALUE          : " + trace_text(r.at(Eigenvalue)),
                      " ATOMS NUMBER               : " + counter(Atoms),
                      " SHELLS NUMBER              : " + counter(Shells),
                      " SUBSHELLS NUMBER           : " + counter(Subshells),
                      " ELECTRONS NUMBER           : " + counter(Electrons),
                      " VESSELS NUMBER             : " + counter(Vessels),
                      " REACTIONS NUMBER           : " + counter(Reactions),
                      " CIRCUITS NUMBER            : " + counter(Circuits),
                      " BRANCHES NUMBER            : " + counter(Branches),
                      " RESISTANCES NUMBER         : " + counter(Slots),
                      " VETOS NUMBER               : " + counter(Vetoes),
                      " CHANNELS NUMBER            : " + counter(Channels),
                      " CONNECTIONS NUMBER         : " + counter(Connections)});
    }
}

void kv_svsl(const Value& level_text) {
    // The level is a text; a number is taken as it is, anything else as 0.
    Value level = level_text.is_text()     ? text_to_number(level_text.as_text())
                  : level_text.is_number() ? level_text
                                           : Value::integer(0);
    // Stored before it is examined, so a level that is not a whole number still ends up in the
    // slot, but starts nothing.
    set_sysmem(slot::SharingLevel, level);
    std::int64_t l = 0;
    if (!level.whole_number(l)) return;
    if (l == 3) {
        // Level 3 is kept as level 2 plus the layer-3 switch: after "3", KV_GVSL answers 2 and new
        // servers are registered as at level 2. Both slots are set before the start-up runs, so it
        // sees the final state. Level 4 stays stored as 4.
        set_sysmem(slot::SharingLevel, Value::integer(2));
        set_sysmem(slot::Layer3Mode, Value::logical(true));
        call_if_registered("KV_L3STARTUP", {});
    } else if (l == 4) {
        call_if_registered("KV_VSL4STARTUP", {});
    }
}

Value kv_gvsl() {
    return sysmem(slot::SharingLevel);
}

void kv_svsp(const Value& path) {
    set_sysmem(slot::SharedPath, path);
}

Value kv_gvsp() {
    return sysmem(slot::SharedPath);
}

// Calling this again only replaces what the entries run. Arguments a caller leaves out arrive as
// nil, so KV_NEWSERVER with just a name creates a server whose type and eigenvalue are nil.
void register_server_routines() {
    register_command("KV_ON", kv_on);
    register_command("KV_NEWSERVER", kv_newserver);
    register_command("KV_SVSL", kv_svsl);
    register_query("KV_GVSL", kv_gvsl);
    register_command("KV_SVSP", kv_svsp);
    register_query("KV_GVSP", kv_gvsp);
}

}  // namespace kv::core
