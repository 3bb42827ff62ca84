// Layer 3 on the client side as one subsystem: registers the socket address
// points and binding (points.hpp) and the gateway object VSL3 (gateway.hpp)
// in the routine registry, and installs the level-4 branches of the
// connection operations, whose connects go to the points.
#pragma once

namespace kv::layer3 {

// After the TCP layer's routines (tcp::register_tcp_routines): the branches
// reach its instance.
void register_layer3_routines();

}  // namespace kv::layer3
