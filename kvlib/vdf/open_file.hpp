// The state of the open virtual data file, all of it in KV_SYSMEM slots 7
// to 19: its numbers read and written with checks, its data subshell as an
// id path, record k as a position in KV_VARS (through the electron index),
// and its field list with every field's global bound to its store cell.
// Opening and closing and the record operations reach that state only
// through here; nothing of it is kept anywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kvlib/core/state.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/value.hpp"
#include "kvlib/matter/electron_index.hpp"

namespace kv::vdf {

using core::Value;

// Positions of a file definition in KV_VDFSA.
namespace definition_field {
constexpr int FileName = 1;
constexpr int DetailsAtom = 2, DetailsShell = 3, DetailsSubshell = 4;
constexpr int DataAtom = 5, DataShell = 6, DataSubshell = 7;
constexpr int Count = 7;
}  // namespace definition_field

// Positions of an entry of the field list (slot 9).
namespace field_entry {
constexpr int Name = 1, Type = 2, Length = 3;
}

// A field's type is told by the first letter of its type text, in either
// letter case; these are the only two.
enum class FieldType { Character, Numeric, Other };
FieldType field_type(std::string_view type_text);
// What a new record holds for a field: the empty text or the number 0.
// Other types hold nil, so that a record's list stays in step with the
// field list even when an application writes such a field into slot 9.
Value blank_value(FieldType type);

// One field of the open file as the record operations use it.
struct Field {
    core::Cell* global;  // the global named by the field; nullptr when its name is no text
    Value blank;
};

// The field list of slot 9 with the globals bound, built again when slot 9
// holds another list or that list or one of its entries changed. A slot that
// holds no list gives no fields.
const std::vector<Field>& fields();

// A number slot as a whole number; anything else there reads as 0.
std::int64_t slot_number(int slot);
void set_slot_number(int slot, std::int64_t n);

inline std::int64_t record_number() {
    return slot_number(core::slot::VdfRecord);
}
inline std::int64_t record_count() {
    return slot_number(core::slot::VdfRecordCount);
}
inline void set_record_number(std::int64_t n) {
    set_slot_number(core::slot::VdfRecord, n);
}
inline void set_record_count(std::int64_t n) {
    set_slot_number(core::slot::VdfRecordCount, n);
}

// The data subshell of slots 15 to 17; none when they do not hold three
// whole numbers (the open did not find it), and then the file has no
// records.
std::optional<matter::IdPath> data_path();

// The position in KV_VARS of record k (1-based), or 0 when the data
// subshell holds fewer than k electrons or there is none.
std::size_t record_position(std::int64_t k);
// The positions of the records through the electron index, record k at
// [k - 1], for a caller that reaches many records while nothing changes
// KV_VARS or slots 15 to 17 (valid until then, see electrons_with_path);
// nullptr in the walk mode or when there is no data subshell.
const matter::ElectronPositions* indexed_record_positions();
// How many records the data subshell holds (0 when there is none).
std::int64_t records_held();

}  // namespace kv::vdf
