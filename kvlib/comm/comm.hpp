// Inter-server communication as one subsystem: registers its operations
// (vetoes, channels and connections as definitions, the client and server
// sides of a connection, channels at run time, arrivals) in the routine
// registry.
#pragma once

namespace kv::comm {

void register_comm_routines();

}  // namespace kv::comm
