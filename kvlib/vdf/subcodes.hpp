// The subcodes of the virtual data files' errors, in one table (subsystem
// KVLIB, the 5000s): every error of kvlib/vdf takes its number here.
#pragma once

namespace kv::vdf::subcode {

inline constexpr const char* kSubsystem = "KVLIB";

inline constexpr int BadField = 5001;        // a field definition KV_OVDF cannot read
inline constexpr int BadFileName = 5002;     // KV_OVDF of a file name that is no text
inline constexpr int NoDataSubshell = 5003;  // KV_ADDNR with no data subshell to add to
inline constexpr int NotLogical = 5004;      // a search condition that gives no logical
inline constexpr int NotACondition = 5005;   // KV_SEARABOUT of a condition that is no text
inline constexpr int CountFull = 5006;       // KV_ADDNR at the largest record count

}  // namespace kv::vdf::subcode
