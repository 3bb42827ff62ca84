// The engine as a subsystem: registers KV_FIREON and the engine control
// commands in the routine registry.
#pragma once

namespace kv::engine {

void register_engine_routines();

}  // namespace kv::engine
