// The server side of a connection (see requests.hpp).
#include "kvlib/comm/requests.hpp"

#include "kvlib/comm/client.hpp"
#include "kvlib/comm/exchange.hpp"
#include "kvlib/comm/medium.hpp"
#include "kvlib/core/active_server.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"

namespace kv::comm {

using core::Table;
namespace sf = core::server_field;

namespace {

// Locally the answer goes straight into the requesting server's record:
// the first server whose name begins with the peer's name. Before any
// request the peer's name is empty, which would name the first server.
void answer_locally(bool accept) {
    const Value peer = core::sysmem(core::slot::PeerName);
    if (!peer.is_text() || core::trim_blanks(peer.as_text()).empty()) return;
    const std::size_t requester = find_server_prefix(peer);
    core::ListObj* rec = core::server_record(static_cast<std::int64_t>(requester));
    if (!rec) return;
    if (Value* flag = rec->get(sf::ConnectionAccepted)) *flag = Value::logical(accept);
}

void answer(bool accept) {
    switch (medium()) {
        case Medium::Tcp:
            call_layer(accept ? "KV_VSL4ACCEPTCONNECTION" : "KV_VSL4REFUSECONNECTION");
            break;
        case Medium::Table: exchange_answer(accept); break;
        case Medium::Local: answer_locally(accept); break;
    }
}

}  // namespace

void kv_cvser() {
    switch (medium()) {
        case Medium::Tcp: call_layer("KV_VSL4ENGINE"); break;
        case Medium::Table: exchange_step(); break;
        case Medium::Local: break;  // local traffic is delivered by the sender
    }
}

void kv_acccon() {
    answer(true);
}

void kv_refcon() {
    answer(false);
}

Value kv_vsl2ica(const Value& number) {
    const Value accepted = core::server(sf::AcceptedConnections);
    if (!accepted.is_list() || !number.is_number()) return Value::logical(false);
    for (const Value& n : accepted.as_list().items)
        if (n.is_number() && n.as_number() == number.as_number()) return Value::logical(true);
    return Value::logical(false);
}

void kv_vsl2dfca(const Value& number) {
    exchange_forget(number);
}

void register_request_routines() {
    using core::register_command;
    using core::register_query;
    register_command("KV_CVSER", kv_cvser);
    register_command("KV_ACCCON", kv_acccon);
    register_command("KV_REFCON", kv_refcon);
    register_query("KV_VSL2ICA", kv_vsl2ica);
    register_command("KV_VSL2DFCA", kv_vsl2dfca);
}

}  // namespace kv::comm
