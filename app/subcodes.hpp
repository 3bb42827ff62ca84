// The subcodes of the application's own errors, in one table (subsystem
// BASE, the 3000s, apart from the core's BASE numbers): every error the
// application raises itself takes its number here.
#pragma once

namespace kv::app::subcode {

inline constexpr const char* kSubsystem = "BASE";

inline constexpr int DriveFault = 3098;  // the test drive's "fail" command

}  // namespace kv::app::subcode
