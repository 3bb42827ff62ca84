// The index over KV_RES (see slot_index.hpp).
#include "kvlib/engine/slot_index.hpp"

#include <algorithm>

#include "kvlib/core/state.hpp"

namespace kv::engine {

using core::ListObj;
using core::Value;
namespace res_field = core::res_field;

// The test for the name field also covers the three ids, which lie before it, so the at() calls
// below stay within the record. When a later id fails, key may already hold the earlier ones; use
// it only after a true result.
bool slot_key(const Value& record, SlotKey& key) {
    if (!core::record_field(record, res_field::Name)) return false;
    const ListObj& r = record.as_list();
    return r.at(res_field::Server).whole_number(key.server) &&
           r.at(res_field::Circuit).whole_number(key.circuit) &&
           r.at(res_field::Branch).whole_number(key.branch);
}

// Folds the ids in one after another, so the same numbers in another order, such as circuit 1
// branch 2 and circuit 2 branch 1, tend to hash apart. A collision costs only time, because the
// map still compares whole keys.
std::size_t SlotIndex::KeyHash::operator()(const SlotKey& k) const {
    std::uint64_t h = static_cast<std::uint64_t>(k.server) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(k.circuit) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(k.branch) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

void SlotIndex::refresh(const ListObj& res) {
    const core::TableStamp::Since since = stamp_.since(res);
    if (since == core::TableStamp::Since::Nothing) return;
    // After appends only the new tail is read: with 10 records stamped and 12 in the table,
    // positions 11 and 12 are added.
    std::size_t from = stamp_.length() + 1;
    if (since == core::TableStamp::Since::Other) {
        slots_.clear();
        from = 1;
        // Clearing the map destroyed the slots that cursors point to; the new number tells them to
        // drop those pointers.
        ++generation_;
    }
    SlotKey key;
    for (std::size_t pos = from; pos <= res.size(); ++pos) {
        const Value& record = res.at(pos);
        stamp_.mark(record);
        if (slot_key(record, key)) {
            Slots& s = slots_[key];
            s.positions.push_back(pos);
            // A deque keeps its elements in place when it grows at the end, so Slot pointers
            // already handed out survive an append.
            s.slots.push_back(Slot{record.as_list().at(core::res_field::Name), {}, {}, {}});
        }
    }
    stamp_.take(res);
}

SlotIndex::Slots* SlotIndex::slots(const SlotKey& key) {
    auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : &it->second;
}

SlotIndex& slot_index() {
    static SlotIndex index;
    return index;
}

SlotIndex::Slot* SlotCursor::Found::live() const {
    return slot && slot_index().generation() == generation ? slot : nullptr;
}

bool SlotCursor::up_to_date() {
    SlotIndex& index = slot_index();
    index.refresh(core::table(core::Table::Res));
    // A null slots_ is looked up again at every step: appending a branch's first slot leaves the
    // generation unchanged, so the missing entry would otherwise never be noticed.
    if (slots_ && generation_ == index.generation() && looked_up_ == key_) return true;
    generation_ = index.generation();
    looked_up_ = key_;
    slots_ = index.slots(key_);
    return false;
}

SlotCursor::Found SlotCursor::next_after(std::size_t after) {
    if (!up_to_date()) {
        if (!slots_) return {};
        const auto& p = slots_->positions;
        // With positions 3, 7, 9 and after = 7 this gives index 2, position 9.
        i_ = static_cast<std::size_t>(std::upper_bound(p.begin(), p.end(), after) - p.begin());
    }
    const std::vector<std::size_t>& p = slots_->positions;
    while (i_ < p.size() && p[i_] <= after) ++i_;
    if (i_ >= p.size()) return {};
    const std::size_t i = i_++;
    return {p[i], &slots_->slots[i], generation_};
}

SlotCursor::Found SlotCursor::previous_before(std::size_t before) {
    if (!up_to_date()) {
        if (!slots_) return {};
        const auto& p = slots_->positions;
        // Here i_ ends one past the candidate: with positions 3, 7, 9 and before = 9 it becomes 2,
        // and the decrement below yields position 7.
        i_ = static_cast<std::size_t>(std::lower_bound(p.begin(), p.end(), before) - p.begin());
    }
    const std::vector<std::size_t>& p = slots_->positions;
    while (i_ > 0 && p[i_ - 1] >= before) --i_;
    if (i_ == 0) return {};
    --i_;
    return {p[i_], &slots_->slots[i_], generation_};
}

}  // namespace kv::engine
