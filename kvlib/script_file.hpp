// Reading a script file whole, for kv::Runtime::run_file and kvrun, so that
// both refuse the same files for the same reasons. Not installed: programs
// outside this tree call run_file.
#pragma once

#include <string>

namespace kv {

// The whole file into `text`; false with the reason in `why` when it cannot
// be read (a directory opens but does not read) or is longer than any text
// may be, 64 MiB (a device such as /dev/zero never ends). `error` gets the
// system's error number, 0 for a file that is too long.
bool read_script_file(const std::string& path, std::string& text, std::string& why, int& error);

}  // namespace kv
