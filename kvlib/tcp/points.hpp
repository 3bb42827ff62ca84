// Socket address points (KV_SAP): where a server can be reached over TCP,
// as {server name, address, port} texts. Points are appended and never
// removed; a point matches a server name when both, trimmed, are equal with
// letter case ignored.
#pragma once

#include <string>
#include <vector>

#include "kvlib/core/value.hpp"

namespace kv::tcp {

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

}  // namespace kv::tcp
