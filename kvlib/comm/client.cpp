// The client side of a connection (see client.hpp).
#include "kvlib/comm/client.hpp"

#include <string>
#include <vector>

#include "kvlib/comm/arrival.hpp"
#include "kvlib/comm/exchange.hpp"
#include "kvlib/comm/medium.hpp"
#include "kvlib/comm/subcodes.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/lookup.hpp"

namespace kv::comm {

using core::Table;
namespace sf = core::server_field;
namespace cf = core::connection_field;
namespace slot = core::slot;

namespace {

constexpr core::NameRule kPrefix{core::Match::Prefix, true, false};
constexpr core::NameRule kExact{core::Match::Exact, true, true};

// Returns a reference, so that the constructor and destructor of DirectSends can assign the
// pointer through it. Null means that sends use the stored list.
DirectSends*& direct_sends() {
    static DirectSends* innermost = nullptr;
    return innermost;
}

// The connection server list (slot 24) as it is now, copied: the
// resistances a send reaches may change it. Nothing when it is no list
// (after a local KV_CDISCONNECT it is the number 0). Inside DirectSends, its
// servers.
std::vector<Value> connection_servers(bool* is_list = nullptr) {
    if (const DirectSends* d = direct_sends()) {
        if (is_list) *is_list = true;
        return d->servers();
    }
    const Value list = core::sysmem(slot::ConnectionServers);
    if (is_list) *is_list = list.is_list();
    return list.is_list() ? list.as_list().items : std::vector<Value>{};
}

// ---- level 3: the gateway object ----
//
// With layer 3 on (slot 43), an operation goes to the gateway object when
// one of the listed servers has a socket address point (KV_SSAP), or once
// its link (slot 44) is up. The gateway's routines are reached through the
// registry; until they are registered KV_SSAP answers nothing and the
// exchange table carries everything.
enum class GatewayOp { Connect, Veto, Data, Disconnect };

void gateway_call(GatewayOp op, const Value& payload) {
    switch (op) {
        case GatewayOp::Connect: call_layer("KV_L3CON"); break;
        case GatewayOp::Veto: call_layer("KV_L3SV", {&payload, 1}); break;
        case GatewayOp::Data: call_layer("KV_L3SD", {&payload, 1}); break;
        case GatewayOp::Disconnect: call_layer("KV_L3DIS"); break;
    }
}

// Hands the operation to the gateway object when layer 3 routes it there,
// and says whether it did (then the exchange table carries nothing).
bool hand_to_gateway(GatewayOp op, const std::vector<Value>& names, const Value& payload) {
    if (direct_sends()) return false;
    const bool mode = core::sysmem(slot::Layer3Mode).is_true();
    const bool link = core::sysmem(slot::Layer3Link).is_true();
    if (!link && mode) {
        for (const Value& name : names) {
            if (!call_layer("KV_SSAP", {&name, 1}).is_true()) continue;
            gateway_call(op, payload);
            if (op == GatewayOp::Connect) core::set_sysmem(slot::Layer3Link, Value::logical(true));
            return true;
        }
        return false;
    }
    if (!link) return false;
    switch (op) {
        case GatewayOp::Connect: break;
        case GatewayOp::Veto:
        case GatewayOp::Data:
            if (!mode) return false;
            break;
        case GatewayOp::Disconnect:
            core::set_sysmem(slot::Layer3Link, Value::logical(false));
            break;
    }
    gateway_call(op, payload);
    return true;
}

// ---- level 4: the TCP layer ----

void tcp_connect(const std::vector<Value>& names) {
    if (tcp_branches().connect) tcp_branches().connect(names);
}

void tcp_send(bool veto, const Value& payload) {
    if (tcp_branches().send) tcp_branches().send(veto, payload);
}

// ---- level 1: delivery inside the process ----

void local_connect(const std::vector<Value>& names) {
    for (const Value& name : names) {
        // Connecting needs the full name, whereas sends also accept a prefix of it.
        const std::size_t server = find_server_exact(name);
        if (server == 0) continue;
        // Has to be in place before the signal, which reads its settings and vetoes from the
        // active server.
        core::ServerSwitch receiver(static_cast<std::int64_t>(server));
        signal_arrival(Medium::Local, arrival_kind::Request);
    }
}

// Every listed server gets its arrival signal first; the deliveries follow
// in a second pass over the list as it is then.
void local_send(int kind, const Value& payload) {
    for (const Value& name : connection_servers()) {
        const std::size_t server = find_server_prefix(name);
        if (server == 0) continue;
        core::ServerSwitch receiver(static_cast<std::int64_t>(server));
        signal_arrival(Medium::Local, kind, kind == arrival_kind::Veto ? payload : Value());
    }
    // The list is fetched again, so a server that a resistance dropped from it during the first
    // pass gets the signal but no delivery.
    for (const Value& name : connection_servers()) {
        const std::size_t server = find_server_prefix(name);
        if (server == 0) continue;
        core::ServerSwitch receiver(static_cast<std::int64_t>(server));
        if (kind == arrival_kind::Veto)
            deliver_veto(Medium::Local, payload);
        else
            store_data(Medium::Local, payload);
    }
}

// KV_CSV and KV_CSD: the same steps for a veto and for data.
Value send(int kind, const Value& payload) {
    const bool veto = kind == arrival_kind::Veto;
    if (medium() == Medium::Tcp) {
        tcp_send(veto, payload);
        return Value();
    }
    if (!kv_conacc().is_true()) return Value::logical(false);
    switch (medium()) {
        case Medium::Table: {
            const std::vector<Value> names = connection_servers();
            if (names.empty()) break;
            if (hand_to_gateway(veto ? GatewayOp::Veto : GatewayOp::Data, names, payload)) break;
            exchange_send(veto ? exchange::Kind::Veto : exchange::Kind::Data, names, payload,
                          direct_sends() != nullptr);
            break;
        }
        case Medium::Local: local_send(kind, payload); break;
        case Medium::Tcp: break;
    }
    return Value();
}

// The connection chosen by KV_SCC (slot 23), or nullptr when none is.
const core::ListObj* current_connection() {
    const Value chosen = core::sysmem(slot::CurrentConnection);
    std::int64_t pos = 0;
    if (!chosen.whole_number(pos) || pos == 0) return nullptr;
    const Value* rec =
        pos > 0 ? core::table(Table::Connections).get(static_cast<std::size_t>(pos)) : nullptr;
    if (!rec || !rec->is_list() || rec->as_list().size() < cf::Count) {
        core::raise_error(core::gencode::Bound, subcode::NoSuchConnection, "Bound error",
                          "the current connection (KV_SYSMEM slot 23) is " +
                              core::show_value(chosen) + ", which names no connection of " +
                              std::to_string(core::table(Table::Connections).size()),
                          "KVLIB");
        return nullptr;
    }
    return &rec->as_list();
}

}  // namespace

// Saves the enclosing object, so that scopes can nest. The address of this object is kept until
// the destructor runs, so it must stay in place.
DirectSends::DirectSends(std::vector<Value> servers)
    : servers_(std::move(servers)), outer_(direct_sends()) {
    direct_sends() = this;
}

DirectSends::~DirectSends() {
    // Gives the enclosing scope its servers back, which is right only when objects end in the
    // reverse order of their creation.
    direct_sends() = outer_;
}

std::size_t find_server_exact(const Value& name) {
    return matter::find_named(core::table(Table::Servers), sf::Name, name, kExact,
                              matter::Take::First, std::nullopt);
}

std::size_t find_server_prefix(const Value& name) {
    return matter::find_named(core::table(Table::Servers), sf::Name, name, kPrefix,
                              matter::Take::First, std::nullopt);
}

Value kv_scc(const Value& atom, const Value& shell, const Value& subshell, const Value& name) {
    const Value* keys[] = {&atom, &shell, &subshell, &name};
    for (int i = 0; i < 4; ++i)
        if (!keys[i]->is_text())
            return core::raise_error(core::gencode::Argument, subcode::KeyNotText, "Argument error",
                                     "KV_SCC key " + std::to_string(i + 1) + " is " +
                                         core::show_value(*keys[i]) + ", not a text",
                                     "KVLIB");
    const core::ListObj& connections = core::table(Table::Connections);
    for (std::size_t pos = 1; pos <= connections.size(); ++pos) {
        const Value& rec = connections.at(pos);
        bool all = true;
        // A key never set holds the number 0, which matches no text.
        for (int i = 0; i < 4 && all; ++i)
            all = matter::name_matches(core::record_field(rec, cf::Atom + i), *keys[i], kPrefix);
        if (!all) continue;
        core::set_sysmem(slot::CurrentConnection, Value::integer(static_cast<std::int64_t>(pos)));
        return Value::logical(true);
    }
    return Value::logical(false);
}

void kv_cconnect() {
    const core::ListObj* connection = current_connection();
    if (!connection) return;
    const Value servers = connection->at(cf::Targets);
    core::set_sysmem(slot::ConnectionServers, servers);
    core::set_sysmem(slot::ConnectionNumbers, Value::list());
    core::set_sysmem(slot::PeerName, core::server(sf::Name));
    core::set_sysmem(slot::PeerType, core::server(sf::Type));
    core::set_sysmem(slot::PeerEigenvalue, core::server(sf::Eigenvalue));
    core::set_server(sf::InputChannel, connection->at(cf::InputChannel));
    const std::vector<Value> names =
        servers.is_list() ? servers.as_list().items : std::vector<Value>{};
    switch (medium()) {
        case Medium::Tcp: tcp_connect(names); break;
        case Medium::Table:
            if (names.empty()) break;
            if (hand_to_gateway(GatewayOp::Connect, names, Value())) break;
            exchange_connect(names);
            break;
        case Medium::Local: local_connect(names); break;
    }
}

Value kv_csv(const Value& veto) {
    return send(arrival_kind::Veto, veto);
}

Value kv_csd(const Value& data) {
    return send(arrival_kind::Data, data);
}

void kv_cdisconnect() {
    switch (medium()) {
        case Medium::Table: {
            // The sender keeps its connection: it may connect again.
            const std::vector<Value> names = connection_servers();
            if (names.empty()) break;
            if (hand_to_gateway(GatewayOp::Disconnect, names, Value())) break;
            exchange_send(exchange::Kind::Close, names, Value(), direct_sends() != nullptr);
            break;
        }
        case Medium::Local:
        case Medium::Tcp:
            core::set_sysmem(slot::CurrentConnection, Value::integer(0));
            core::set_sysmem(slot::ConnectionServers, Value::integer(0));
            break;
    }
}

Value kv_conacc() {
    if (medium() == Medium::Table) return Value::logical(true);
    return core::server(sf::ConnectionAccepted);
}

void register_client_routines() {
    using core::Args;
    using core::register_command;
    using core::register_routine;
    register_query("KV_SCC", kv_scc);
    register_command("KV_CCONNECT", kv_cconnect);
    register_query("KV_CSV", kv_csv);
    register_query("KV_CSD", kv_csd);
    register_command("KV_CDISCONNECT", kv_cdisconnect);
    register_query("KV_CONACC", kv_conacc);
    // Kept for the programs that call them; they have no effect.
    for (const char* name :
         {"KV_SIC", "KV_CBT", "KV_CET", "KV_CSIC", "KV_CSOC", "KV_CCPF", "KV_CCGF"})
        register_routine(name, [](Args) { return Value(); });
}

}  // namespace kv::comm
