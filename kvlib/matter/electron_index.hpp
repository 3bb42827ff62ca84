// The electron index: for every id path (atom id, shell id, subshell id) the
// positions in KV_VARS of the electrons that carry it, in table order and
// whatever their server, so that loading a subshell or reaching record k of
// a data subshell costs the subshell's size, not the table's. It also owns
// the runtime's own changes of KV_VARS other than plain appends (removals
// and moves between subshells), which keep the index right in place.
//
// KV_VARS stays the truth: an event id is a position in it, a removal
// shifts every later electron down by one, and an application may read and
// write it by name. The index follows the table's change stamp
// (core/table_stamp.hpp): records appended since it looked are added, and
// after any other change (a write into the table or one of its electrons,
// a removal) it is built again on next use. Every runtime change of KV_VARS
// other than an append at the end goes through the functions below, which
// move the stamp for every other cache and keep this index in step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kvlib/core/value.hpp"
#include "kvlib/matter/lookup.hpp"

namespace kv::matter {

// The location of an electron as whole numbers.
struct IdPath {
    std::int64_t atom = 0;
    std::int64_t shell = 0;
    std::int64_t subshell = 0;
    bool operator==(const IdPath&) const = default;
};

// The id path of an electron record: fields 2 to 4 when all three hold
// whole numbers; none otherwise (such an electron lies in no subshell).
std::optional<IdPath> electron_path(const Value& record);
// The id path of a found location; none when it was not found or an id is
// not a whole number.
std::optional<IdPath> location_path(const Location& loc);

// Positions in KV_VARS, 1-based. Four bytes each: the table would need
// hundreds of gigabytes to outgrow them, and removals shift them, so their
// size is what a removal costs.
using ElectronPositions = std::vector<std::uint32_t>;

// The positions (event ids) of the electrons with this id path, in table
// order, of every server. The vector stays valid until the next call of a
// function of this header or the next change of KV_VARS; copy it before
// changing the table while walking it.
const ElectronPositions& electrons_with_path(const IdPath& path);

// Appends an electron record to KV_VARS; returns its position.
std::size_t append_electron(Value record);
// Removes the electron at a position (1 to the table's length), shifting
// the later ones down by one.
void remove_electron(std::size_t pos);
// Removes the electrons at the given positions, all named as they stood
// before the first removal; positions outside the table and repeated ones
// are ignored.
void remove_electrons(std::vector<std::size_t> positions);
// Gives the electron at a position a new atom, shell and subshell id.
void relocate_electron(std::size_t pos, const Value& atom, const Value& shell,
                       const Value& subshell);

// How many times the index was built from scratch (for tests of its
// invalidation).
std::uint64_t electron_index_builds();

}  // namespace kv::matter
