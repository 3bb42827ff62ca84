// The script's TCP layer: one Layer instance whose state the globals of
// level 4 (VSL4_MYSOCKET ... VSL4_CLICONSTATUS) show, its arrivals going to
// the active server (the receiving veto's handlers, the input channel), its
// handshake identity the active server's name, type and eigenvalue, and the
// operations KV_VSL4* in the routine registry. It also holds the level-4
// branches of the connection operations and binding at the socket address
// points.
//
// The instance is the truth; the globals are its face. Before each
// operation the values a script may set by assignment are read back (the
// modes, the verdict, the current accepted and client connections, which
// name a connection by its handle number, never a descriptor); after it,
// and around every handler call, all of them are written out again.
#pragma once

#include "kvlib/tcp/layer.hpp"

namespace kv::tcp {

// The instance, made on first use.
Layer& script_layer();

void register_tcp_routines();

}  // namespace kv::tcp
