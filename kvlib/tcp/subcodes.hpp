// The subcodes of the TCP layer's errors, in one table (subsystem KVLIB, the
// 8100s): every error of the layer takes its number here. Layer 3's errors
// are the 8200s (kvlib/layer3/subcodes.hpp).
#pragma once

namespace kv::tcp::subcode {

inline constexpr const char* kSubsystem = "KVLIB";

inline constexpr int BindFailed = 8101;  // KV_VSL4BIND could not listen

}  // namespace kv::tcp::subcode
