// The index over KV_RES that lets the firing loop find a branch's slots
// without scanning the whole table for every branch: the positions of the
// slot records grouped by (owning server, circuit id, branch id), in table
// order, each with its name and the memo of its last resistance call. The
// table stays the truth: the index follows the table's change stamp, is
// extended for appended records and built again after anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "kvlib/core/resistances.hpp"
#include "kvlib/core/table_stamp.hpp"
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
    // What the walk needs of a slot: its name, and the memo of its last
    // resistance call with the circuit and branch names its address was
    // built from. Texts never change, so the same three texts make the same
    // address.
    struct Slot {
        core::Value name;
        core::Value circuit, branch;
        core::CallMemo call;
    };
    // One branch's slots in table order. Both lists stay valid and only
    // grow at their end until the generation changes.
    struct Slots {
        std::vector<std::size_t> positions;
        std::deque<Slot> slots;
    };

    // Brings the index up to date with the table.
    void refresh(const core::ListObj& res);
    // The slots with this key, or nullptr.
    Slots* slots(const SlotKey& key);
    // Changes whenever the index is rebuilt from scratch.
    std::uint64_t generation() const { return generation_; }

  private:
    struct KeyHash {
        std::size_t operator()(const SlotKey& k) const;
    };

    core::TableStamp stamp_{core::Table::Res};
    std::uint64_t generation_ = 0;
    std::unordered_map<SlotKey, Slots, KeyHash> slots_;
};

// The one index over KV_RES.
SlotIndex& slot_index();

// A walk's place in one branch's slots through the index. The next or
// previous position is found again from the table's current state at every
// step, so records appended or changed while the walk runs are seen.
class SlotCursor {
  public:
    struct Found {
        std::size_t position = 0;  // 0: no further slot
        SlotIndex::Slot* slot = nullptr;
        std::uint64_t generation = 0;  // of the index that holds `slot`
        // The slot while the index has not been rebuilt since it was found
        // (a resistance may run another engine walk), else nullptr.
        SlotIndex::Slot* live() const;
    };

    explicit SlotCursor(SlotKey key) : key_(key) {}
    void set_server(std::int64_t server) { key_.server = server; }
    // The first matching position after `after`.
    Found next_after(std::size_t after);
    // The last matching position before `before`.
    Found previous_before(std::size_t before);

  private:
    // Refreshes the index; true when the cached slots are still the right ones.
    bool up_to_date();

    SlotKey key_;
    SlotKey looked_up_{};
    std::uint64_t generation_ = ~std::uint64_t{0};
    SlotIndex::Slots* slots_ = nullptr;
    std::size_t i_ = 0;  // forward: next candidate; backward: one past the next candidate
};

}  // namespace kv::engine
