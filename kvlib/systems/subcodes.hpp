// The subcodes of the systems' errors, in one table (subsystem KVLIB, the
// 7000s): every error of kvlib/systems takes its number here.
#pragma once

namespace kv::systems::subcode {

inline constexpr const char* kSubsystem = "KVLIB";

inline constexpr int EventOutside = 7001;  // an event number outside the network events
inline constexpr int NotText = 7002;       // a handler address or network name that is no text

}  // namespace kv::systems::subcode
