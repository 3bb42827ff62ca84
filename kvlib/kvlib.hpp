// KVLIB as one library: registers every KVLIB operation and builtin in the
// routine registry, so that any evaluated text can call them. A program calls
// install_routines() at start, before it evaluates anything.
#pragma once

namespace kv {

// Registers every subsystem's routines, KV_ON steps and hooks. Only the
// first call does anything, so a test or a program part may call it again
// freely; routines registered after it stay as they were registered.
void install_routines();

}  // namespace kv
