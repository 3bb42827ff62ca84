// Lists walked with a cursor (see cursor.hpp).
#include "kvlib/matter/cursor.hpp"

#include <algorithm>
#include <string>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/subcodes.hpp"

namespace kv::matter {

namespace {

std::int64_t raw_cursor(CursorList c) {
    return core::whole_or_zero(core::sysmem(c.cursor_slot));
}

void set_cursor(CursorList c, std::int64_t n) {
    core::set_sysmem(c.cursor_slot, Value::integer(n));
}

// The cursor brought inside 0 .. length.
std::int64_t clamped(std::int64_t cursor, std::int64_t length) {
    if (cursor < 0) return 0;
    return cursor > length ? length : cursor;
}

}  // namespace

Value sysmem_list(int slot) {
    Value v = core::sysmem(slot);
    if (v.is_list()) return v;
    core::raise_error(core::gencode::Argument, subcode::SlotNotList, "Argument error",
                      "KV_SYSMEM slot " + std::to_string(slot) + " holds a " +
                          std::string(core::kind_name(v.kind())) + ", not a list",
                      "KVLIB");
    return Value();
}

std::int64_t cursor_count(CursorList c) {
    Value l = sysmem_list(c.list_slot);
    return l.is_list() ? static_cast<std::int64_t>(l.as_list().size()) : 0;
}

void cursor_first(CursorList c) {
    set_cursor(c, cursor_count(c) > 0 ? 1 : 0);
}

void cursor_last(CursorList c) {
    set_cursor(c, cursor_count(c));
}

void cursor_reset(CursorList c) {
    cursor_first(c);
}

void cursor_next(CursorList c) {
    const std::int64_t length = cursor_count(c);
    const std::int64_t at = clamped(raw_cursor(c), length);
    set_cursor(c, at < length ? at + 1 : at);
}

void cursor_previous(CursorList c) {
    const std::int64_t length = cursor_count(c);
    const std::int64_t at = raw_cursor(c);
    // One back from just past the end of a list that shrank is its last
    // entry; from further out the cursor comes back to the last entry too.
    set_cursor(c, at > 1 ? std::min(at - 1, length) : clamped(at, length));
}

std::size_t cursor_position(CursorList c) {
    const std::int64_t at = raw_cursor(c);
    if (at < 1 || at > cursor_count(c)) return 0;
    return static_cast<std::size_t>(at);
}

Value cursor_entry(CursorList c) {
    const std::size_t at = cursor_position(c);
    if (at == 0) return Value::text("");
    return sysmem_list(c.list_slot).as_list().at(at);
}

}  // namespace kv::matter
