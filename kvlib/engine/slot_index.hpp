// The index over KV_RES that lets the firing loop find a branch's slots
// without scanning the whole table for every branch: the positions of the
// slot records grouped by (owning server, circuit id, branch id), in table
// order. The table stays the truth: the index is keyed on the list's serial,
// the write epoch and the length it was built at, is extended for appended
// records and rebuilt after anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kvlib/core/value.hpp"

namespace kv::engine {

// The ids a slot record carries in its fields 1 to 3.
struct SlotKey {
    std::int64_t server = 0;
    std::int64_t circuit = 0;
    std::int64_t branch = 0;
    bool operator==(const SlotKey&) const = default;
};

// The key of a KV_RES record, or false when it is no slot record: not a
// list, too short to hold a name, or ids that are not whole numbers. The
// plain walk and the index both decide membership by this one test.
bool slot_key(const core::Value& record, SlotKey& key);

class SlotIndex {
public:
    using Positions = std::vector<std::size_t>;

    // Brings the index up to date with the table.
    void refresh(const core::ListObj& res);
    // The ascending positions of the slots with this key, or nullptr. The
    // vector stays valid and only grows at its end until the generation
    // changes.
    const Positions* positions(const SlotKey& key) const;
    // Changes whenever the index is rebuilt from scratch.
    std::uint64_t generation() const { return generation_; }

private:
    struct KeyHash {
        std::size_t operator()(const SlotKey& k) const;
    };

    std::uint64_t serial_ = 0;
    std::uint64_t epoch_ = 0;
    std::size_t indexed_ = 0;  // records looked at so far
    std::uint64_t generation_ = 0;
    std::unordered_map<SlotKey, Positions, KeyHash> slots_;
};

// The one index over KV_RES.
SlotIndex& slot_index();

// A walk's place in one branch's slots through the index. The next or
// previous position is found again from the table's current state at every
// step, so records appended or changed while the walk runs are seen.
class SlotCursor {
public:
    explicit SlotCursor(SlotKey key) : key_(key) {}
    void set_server(std::int64_t server) { key_.server = server; }
    // The first matching position after `after`, or 0.
    std::size_t next_after(std::size_t after);
    // The last matching position before `before`, or 0.
    std::size_t previous_before(std::size_t before);

private:
    // Refreshes the index; true when the cached vector is still the right one.
    bool up_to_date();

    SlotKey key_;
    SlotKey looked_up_{};
    std::uint64_t generation_ = ~std::uint64_t{0};
    const SlotIndex::Positions* positions_ = nullptr;
    std::size_t i_ = 0;  // forward: next candidate; backward: one past the next candidate
};

}  // namespace kv::engine
