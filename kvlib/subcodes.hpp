// The subcodes of the public face's own errors (subsystem KVLIB), in one
// table: kv::Runtime's errors take their numbers here, in the 2800s, apart
// from the core's and the error system's.
#pragma once

namespace kv::subcode {

inline constexpr const char* kSubsystem = "KVLIB";

inline constexpr int ScriptFileUnreadable = 2801;  // run_file of a file that cannot be read

}  // namespace kv::subcode
