// Statements read from standard input. With standard input a terminal, the
// interactive session: a prompt, line editing and history, each complete
// statement run at once and its value shown, and an error of any kind
// reported and followed by the prompt again, with what the statements
// before it set kept. Otherwise the statements run as a script does, and
// the first error ends the run.
#pragma once

#include <string>
#include <string_view>

namespace kv::kvrun {

struct SessionOptions {
    std::string version;      // shown in the banner
    bool log_errors = false;  // runtime errors also go to the error log
};

// Both return the exit status at the end of the input.
int run_interactive(std::string_view frame_name, const SessionOptions& options);
int run_piped(std::string_view frame_name);

}  // namespace kv::kvrun
