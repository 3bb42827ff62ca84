// Socket address points (KV_SAP): where a server can be reached over TCP,
// as {server name, address, port} texts, and what is done at them: KV_DSAP,
// binding (KV_STARTBIND, KV_ENDBIND) and the level-4 branch of KV_CCONNECT,
// which connects to every point of every listed server. Points are appended
// and never removed; a point matches a server name when both, trimmed, are
// equal with letter case ignored.
#pragma once

#include <string>
#include <vector>

#include "kvlib/core/value.hpp"

namespace kv::layer3 {

// The fields of a point record in KV_SAP.
namespace sap_field {
constexpr int ServerName = 1, Address = 2, Port = 3;
}

struct Point {
    std::string name, address, port;
};

// KV_DSAP: appends the point {name, address, port}.
void kv_dsap(const core::Value& name, const core::Value& address, const core::Value& port);
// Every point whose name matches, in table order (nothing for a name that
// is not a text).
std::vector<Point> points_named(const core::Value& name);

// KV_STARTBIND. Level 4: KV_VSL4BIND at the port of the active server's own
// point (its address is not used: the socket listens on every interface).
// Other levels with layer 3 on: the gateway server is asked to listen there
// (gateway.hpp). Without an own point nothing happens.
core::Value kv_startbind();

// The level-4 branch of KV_CCONNECT: a new group of connects, then every
// point of every listed server, in list and then table order, each through
// KV_VSL4CONNECT; these connections are the ones later sends to the peers
// reach.
void connect_to_points(const std::vector<core::Value>& servers);

void register_point_routines();

}  // namespace kv::layer3
