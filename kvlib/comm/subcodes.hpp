// The subcodes of inter-server communication's errors, in one table
// (subsystem KVLIB, the 6000s: 6001 on for the definitions, 6101 on for the
// client side): every error of kvlib/comm takes its number here.
#pragma once

namespace kv::comm::subcode {

inline constexpr const char* kSubsystem = "KVLIB";

inline constexpr int BadSetting = 6001;         // a KV_CONSET setting outside 1 to 8
inline constexpr int ServerListNotList = 6002;  // a connection's server list that is no list
inline constexpr int KeyNotText = 6101;         // a KV_SCC key that is no text
inline constexpr int NoSuchConnection = 6102;   // a current connection that names none

}  // namespace kv::comm::subcode
