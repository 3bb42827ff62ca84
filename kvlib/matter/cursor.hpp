// Lists walked with a cursor: a list of names or event ids in one KV_SYSMEM
// slot and its cursor (a 1-based position, 0 = none) in another. The open
// vessel, the four item lists of the active reaction and the current event
// list all move their cursors by these rules, so there is one implementation.
#pragma once

#include <cstdint>

#include "kvlib/core/value.hpp"

namespace kv::matter {

using core::Value;

struct CursorList {
    int list_slot;
    int cursor_slot;
};

// The list held in a KV_SYSMEM slot. Anything else there (an application
// stored another value) is reported, and nil stands for it.
Value sysmem_list(int slot);

// First: 1, or 0 on an empty list. Last: the list's length. Next: one on,
// stopping at the last entry (from 0 on a non-empty list it moves to 1).
// Previous: one back, stopping at the first (0 stays 0). A cursor left
// beyond the end of a list that shrank reads nothing; next brings it to the
// last entry, and so does previous (from just past the end, that is one
// step back).
void cursor_first(CursorList c);
void cursor_last(CursorList c);
void cursor_next(CursorList c);
void cursor_previous(CursorList c);
// The cursor := 1 when the list holds an entry, otherwise 0.
void cursor_reset(CursorList c);

// The list's length (0 when the slot holds no list).
std::int64_t cursor_count(CursorList c);
// The cursor as a position of the list: 0 when it is 0, not a whole
// number, or outside the list.
std::size_t cursor_position(CursorList c);
// The entry at the cursor; the empty text when there is none.
Value cursor_entry(CursorList c);

}  // namespace kv::matter
