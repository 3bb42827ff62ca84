// The matter model as one subsystem: registers its operations (atoms,
// shells, subshells, electrons, vessels, reactions, selection and loading,
// events and domains, marks, copy and move) in the routine registry.
#pragma once

namespace kv::matter {

void register_matter_routines();

}  // namespace kv::matter
