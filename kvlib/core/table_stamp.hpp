// Change stamps of the tables: how a cache over a table (an index, a
// remembered lookup) knows whether what it read still stands. Every cache
// over a table checks it through a TableStamp and nothing else.
//
// The rule. Each table has a change count. A cache marks every list it reads
// keys from: the table's list (take() does it) and each record it looked at
// (mark()). A write into a marked list moves the change count of every table
// that marked it and of no other: a list held by two tables moves both, a
// write into a list no cache read moves nothing. Writes are told by
// note_write() (value.hpp): a script's `v[i] := e`, APPEND and REMOVE call
// it, so does every removal through ListObj::remove, whoever makes it, and
// so must C++ code that writes a field a cache keys on. The runtime's own
// appends to a table move nothing: a cache sees them by the table's length.
//
// A TableStamp remembers one list at one change count and length. Since the
// stamp was taken the list has either not changed, or only had records
// appended (the records seen stand where they were: extend the cache), or
// anything else happened (another list stands in the table's variable, the
// count moved, the list is shorter): build again. A removal followed by an
// append keeps a table's length but moves its count, so it reads as a change.
//
// Marks stay on a list for its life, so a list that left a table may still
// move that table's stamp: a needless rebuild, never a stale answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kvlib/core/state.hpp"
#include "kvlib/core/value.hpp"

namespace kv::core {

namespace detail {
// The change count of each table, by its number.
extern std::array<std::uint64_t, 64> g_table_changes;
}  // namespace detail

class TableStamp {
  public:
    enum class Since { Nothing, Appends, Other };

    explicit TableStamp(Table table) : table_(table) {}

    // What happened to `list` (the table's list, or for a cache over a list
    // held in a table, that list) since take().
    Since since(const ListObj& list) const {
        if (serial_ != list.serial || changes_ != detail::g_table_changes[index()] ||
            length_ > list.size())
            return Since::Other;
        return length_ == list.size() ? Since::Nothing : Since::Appends;
    }
    bool unchanged(const ListObj& list) const { return since(list) == Since::Nothing; }

    // Remembers the list as it is now, once the cache has read it, and marks it.
    void take(const ListObj& list) {
        mark(list);
        serial_ = list.serial;
        changes_ = detail::g_table_changes[index()];
        length_ = list.size();
    }
    // Marks a list the cache read keys from (a record of the table).
    void mark(const ListObj& list) const { list.key_readers |= std::uint64_t{1} << index(); }
    void mark(const Value& record) const {
        if (record.is_list()) mark(record.as_list());
    }
    // Makes the next since() answer Other.
    void forget() { serial_ = 0; }

    // The length the list had when the stamp was taken.
    std::size_t length() const { return length_; }

  private:
    std::size_t index() const { return static_cast<std::size_t>(table_); }

    std::uint64_t serial_ = 0;  // 0: nothing taken; list serials start at 1
    std::uint64_t changes_ = 0;
    std::size_t length_ = 0;
    Table table_;
};

}  // namespace kv::core
