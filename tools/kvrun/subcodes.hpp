// The subcodes of the errors of kvrun's own routines (subsystem KVRUN), in
// one table.
#pragma once

namespace kv::kvrun::subcode {

inline constexpr const char* kSubsystem = "KVRUN";

inline constexpr int NoStateTable = 9001;  // SHOWSTATE of a name state.md does not describe
inline constexpr int NotATable = 9002;     // SHOWSTATE of a variable that holds no list
inline constexpr int NoSuchRecord = 9003;  // SHOWSTATE's position outside the table
inline constexpr int WriteFailed = 9004;   // SHOWSTATE's output could not be written

}  // namespace kv::kvrun::subcode
