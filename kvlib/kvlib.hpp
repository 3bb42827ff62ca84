// KVLIB as one library: registers every KVLIB operation and builtin in the
// routine registry, so that any evaluated text can call them. A program calls
// install_routines() once at start, before it evaluates anything.
#pragma once

namespace kv {

void install_routines();

}  // namespace kv
