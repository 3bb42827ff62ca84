// The virtual data files as one subsystem: registers their operations
// (definitions, opening and closing, records, loading, updating and
// searching) in the routine registry.
#pragma once

namespace kv::vdf {

// An entry of KV_AREAS, appended by every open: {area number, file name}.
namespace areas_field {
constexpr int Area = 1, FileName = 2;
}

void register_vdf_routines();

}  // namespace kv::vdf
