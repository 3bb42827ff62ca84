// The tables' change counts (see table_stamp.hpp).
#include "kvlib/core/table_stamp.hpp"

#include <bit>

namespace kv::core {

static_assert(static_cast<std::size_t>(Table::Count_) <= 64,
              "one bit of ListObj::key_readers per table");

namespace detail {

std::array<std::uint64_t, 64> g_table_changes{};

void move_stamps(std::uint64_t key_readers) {
    for (; key_readers; key_readers &= key_readers - 1)
        ++g_table_changes[static_cast<std::size_t>(std::countr_zero(key_readers))];
}

}  // namespace detail

}  // namespace kv::core
