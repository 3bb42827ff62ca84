// The virtual data files as one subsystem: registers their operations
// (definitions, opening and closing, records, loading, updating and
// searching) in the routine registry.
#pragma once

namespace kv::vdf {

void register_vdf_routines();

}  // namespace kv::vdf
