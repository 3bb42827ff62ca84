// The record layouts of the matter model: the field numbers of atoms,
// shells, subshells, electrons, vessels and reactions, and the kinds of
// electron. The records live in core's tables (KV_ATOMS, KV_VARS, ...); their
// shape is the matter model's, so it is declared here. The names stay in
// kv::core beside the layouts core writes, so code reads the same whichever
// subsystem owns a layout (core::electron_field::Value).
#pragma once

#include <cstdint>

#include "kvlib/core/state.hpp"
#include "kvlib/core/value.hpp"

namespace kv::core {

// Field 1 is the owning server's position.
namespace atom_field {
constexpr int Server = 1, Id = 2, Name = 3;
}
namespace shell_field {
constexpr int Server = 1, Atom = 2, Id = 3, Name = 4;
}
namespace subshell_field {
constexpr int Server = 1, Atom = 2, Shell = 3, Id = 4, Name = 5;
}
namespace electron_field {
constexpr int Server = 1, Atom = 2, Shell = 3, Subshell = 4, Id = 5, Kind = 6, Name = 7, Value = 8;
}
// Kinds of electron (electron_field::Kind); the runtime names the data
// blocks it creates itself "DATA_BLOCK".
namespace electron_kind {
constexpr int Variable = 1, DataBlock = 2, Reference = 3;
}
constexpr const char* kDataBlockName = "DATA_BLOCK";
namespace vessel_field {
constexpr int Server = 1, Id = 2, Name = 3;
}
namespace vessel_atom_field {
constexpr int Server = 1, Vessel = 2, AtomName = 3;
}
namespace reaction_field {
constexpr int Server = 1, Id = 2, Name = 3;
}
namespace reaction_item_field {
constexpr int Server = 1, Reaction = 2, Type = 3, Name = 4;
}

// Whether an electron record is of the given kind (electron_kind).
inline bool electron_has_kind(const Value& record, int kind) {
    const Value* k = record_field(record, electron_field::Kind);
    std::int64_t n;
    return k && k->whole_number(n) && n == kind;
}

}  // namespace kv::core
