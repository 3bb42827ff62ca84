// The subcodes of the engine's errors, in one table (subsystem KVLIB, the
// 3000s): every error of kvlib/engine takes its number here.
#pragma once

namespace kv::engine::subcode {

inline constexpr const char* kSubsystem = "KVLIB";

inline constexpr int NoWorkingRecord = 3001;  // a working circuit or branch that names no record
inline constexpr int NameNotText = 3002;      // a circuit or branch name that is no text
inline constexpr int SecondsNotText = 3003;   // KV_SLEEPT's seconds of the wrong kind

}  // namespace kv::engine::subcode
