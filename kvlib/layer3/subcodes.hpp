// The subcodes of layer 3's errors, in one table (subsystem KVLIB, the
// 8200s; the TCP layer's are the 8100s, kvlib/tcp/subcodes.hpp): every error
// of the folder takes its number here.
#pragma once

namespace kv::layer3::subcode {

inline constexpr const char* kSubsystem = "KVLIB";

inline constexpr int VetoPathTooLong = 8201;  // VETOPATH.TXT too long for a path

}  // namespace kv::layer3::subcode
