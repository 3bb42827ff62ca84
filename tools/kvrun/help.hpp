// What kvrun tells about its routines from the reference built into it:
// `--list NAME` and `--list PREFIX*`, and the builtins HELP() (how to start,
// how to find a routine) and HELP(name) (its row and a worked example).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::kvrun {

// The reference text (docs/kvrun.md) the descriptions come from.
void set_help_reference(std::string_view doc);

// The routines a NAME or a PREFIX* names, one line each: the signature, the
// result and what it does. Empty when none is registered under it.
std::vector<std::string> describe_routines(std::string_view wanted);

// The nearest registered names, for a name that is none.
std::vector<std::string> nearest_names(std::string_view wanted);

// What HELP() prints.
std::string session_help();

// Registers HELP.
void register_help();

}  // namespace kv::kvrun
