// The script's TCP layer: one Layer instance whose state the globals of
// level 4 (VSL4_MYSOCKET ... VSL4_CLICONSTATUS) show, its arrivals going to
// the active server (the receiving veto's handlers, the input channel), its
// handshake identity the active server's name, type and eigenvalue, and the
// operations KV_VSL4* in the routine registry. The level-4 connect of the
// connection operations goes to the socket address points (kvlib/layer3),
// which begin their group of connects here; their sends are the layer's.
//
// The instance is the truth; the globals are its face. Before each
// operation the values a script may set by assignment are read back (the
// modes, the verdict, the current accepted and client connections, which
// name a connection by its handle number, never a descriptor); after it,
// and around every handler call, all of them are written out again.
#pragma once

#include "kvlib/core/value.hpp"
#include "kvlib/tcp/layer.hpp"

namespace kv::tcp {

// The instance, made on first use.
Layer& script_layer();

// The active server's name, type and eigenvalue, as stored; empty without
// a server (a handshake is no place to report that).
Identity active_identity();

// A KV_CCONNECT at level 4 begins a new group of connects: the connections
// that later sends to the peers reach.
void begin_connect_group();
// KV_CSV (veto) and KV_CSD at level 4: once on each connection of the last
// connect group whose handshake was accepted, whatever the server list.
void send_to_peers(bool veto, const core::Value& payload);

void register_tcp_routines();

}  // namespace kv::tcp
