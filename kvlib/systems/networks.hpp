// Server types and networks: the table of the 13 type texts, the active
// server's name, type number and eigenvalue, and the network table KV_NETS
// with the founding of a network, the joining of a member and the lookup of
// a server's own network. Networks only grow; the systems step (systems.hpp)
// founds and joins them, role servers file their handlers under the current
// network name (KV_SYSMEM slot 32).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kvlib/core/value.hpp"

namespace kv::systems {

using core::Value;

// The type texts; a text's position in the table is its type number, and a
// text outside it has type number 0.
inline constexpr std::array<std::string_view, 13> kServerTypes = {
    "PROCEDURE", "CLASS", "SLAVE",      "MASTER",     "NETWORK",    "CONNECTION", "DATA",
    "CODE",      "VETO",  "SUPER DATA", "SUPER CODE", "SUPER VETO", "KORVEL",
};
namespace server_type {
constexpr std::int64_t Other = 0, Procedure = 1, Class = 2, Slave = 3, Master = 4, Network = 5,
                       Connection = 6, Data = 7, Code = 8, Veto = 9, SuperData = 10, SuperCode = 11,
                       SuperVeto = 12, Korvel = 13;
}

// A network record of KV_NETS, and a member in its member list.
namespace net_field {
constexpr int Name = 1, Type = 2, Members = 3;
}
namespace member_field {
constexpr int Name = 1, Type = 2, Eigenvalue = 3;
}

// The type number of a type text: trimmed and upper-cased, compared exactly
// with the table; 0 when it is none of them.
std::int64_t type_number(const Value& type_text);

// KV_SERNAME: the active server's name, trimmed and upper-cased.
Value kv_sername();
// KV_SERTYPE: the type number of the active server's type text.
std::int64_t kv_sertype();
// KV_SEREIGEN: the active server's eigenvalue as stored.
Value kv_sereigen();
// KV_SNEWNET: appends a network named after the active server, with it as
// its one member (type 5), and makes it the current network. Every call
// founds a new record, even under a name already taken.
void kv_snewnet();
// KV_SASER: appends the member to every network named like the current
// network; nothing when the current network name is empty or blank.
void kv_saser(const Value& name, const Value& type, const Value& eigenvalue);
// KV_GETNETNAME, KV_GETNETTYPE: the name (empty text when none) and the
// network type (nothing when none) of the first network that lists the
// active server's name among its members.
Value kv_getnetname();
Value kv_getnettype();

void register_network_routines();

}  // namespace kv::systems
