// The gateway object of layer 3, inside the client: KV_IPCLI builds in the
// active server the matter, circuit, veto, channels, connection "MYCON" to
// the gateway server "TCPIP", the nine resistances and the class and class
// object VSL3, whose methods turn a request into data items and a command
// word sent to "TCPIP" over the exchange table. The layer-3 operations the
// connection operations route here (KV_SSAP, KV_L3CON, KV_L3DIS, KV_L3SD,
// KV_L3SV), KV_L3STARTUP and the layer-3 branch of KV_STARTBIND (points.hpp)
// live here too.
//
// The methods' own connection operations always go to "TCPIP" over the
// exchange table (comm::DirectSends), never back into layer 3, whatever the
// mode and link flags hold.
#pragma once

#include <string>

#include "kvlib/core/value.hpp"

namespace kv::layer3 {

using core::Value;

inline constexpr const char* kGatewayServer = "TCPIP";
inline constexpr const char* kGatewayObject = "VSL3";

// Builds the gateway object in the active server (once: a server that
// already has the class VSL3 is left as it is).
void kv_ipcli();
// KV_SSAP: loads the first point of the server into the gateway object;
// false when the server has none.
bool kv_ssap(const Value& server_name);
// KV_L3CON: VSL3.CONNECT(); first " No Connection To TCPIP " on the console
// when no live gateway server is registered in the shared path's KV1.DBF.
void kv_l3con();
void kv_l3dis();
void kv_l3sd(const Value& text);
void kv_l3sv(const Value& veto_name);
// KV_STARTBIND with the layer-3 mode flag on: asks the gateway server to
// listen at the active server's own point and sets the link flag.
void layer3_bind();

void register_gateway_routines();

}  // namespace kv::layer3
