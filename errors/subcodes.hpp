// The subcodes of the error system's own errors, in one table (subsystem
// KVLIB, the 2900s): every error of errors/ takes its number here.
#pragma once

namespace kv::errors::subcode {

inline constexpr const char* kSubsystem = "KVLIB";

inline constexpr int StepMapArgument = 2901;    // KV_ESMAP's arguments of the wrong kind
inline constexpr int DetailArgument = 2902;     // _LSHOWDETAILERROR of a value that is no logical
inline constexpr int LogArgument = 2903;        // an HTML_* operation's argument of the wrong kind
inline constexpr int ShowErrorArgument = 2904;  // SHOWERROR's arguments of the wrong kind

}  // namespace kv::errors::subcode
