// The open virtual data file's state in KV_SYSMEM (see open_file.hpp).
#include "kvlib/vdf/open_file.hpp"

#include "kvlib/core/table_stamp.hpp"
#include "kvlib/core/text.hpp"

namespace kv::vdf {

using core::ListObj;
namespace slot = core::slot;

namespace {

// The bound field list, valid while the list in slot 9 is unchanged: its
// entries are KV_SYSMEM's as much as the slot is, so they carry its stamp.
struct FieldCache {
    core::TableStamp stamp{core::Table::Sysmem};
    std::vector<Field> fields;
};

FieldCache& cache() {
    static FieldCache c;
    return c;
}

Field bind(const Value& entry) {
    Field f{nullptr, Value()};
    const Value* name = core::record_field(entry, field_entry::Name);
    const Value* type = core::record_field(entry, field_entry::Type);
    // A padded field name (" NAME_C_20") publishes the variable the name
    // denotes, the one a condition or KV_UR reads back.
    if (name && name->is_text()) f.global = &core::cell(core::trim_blanks(name->as_text()));
    f.blank = blank_value(type && type->is_text() ? field_type(type->as_text()) : FieldType::Other);
    return f;
}

std::optional<std::int64_t> whole(const Value& v) {
    std::int64_t n = 0;
    if (!v.whole_number(n)) return std::nullopt;
    return n;
}

}  // namespace

FieldType field_type(std::string_view type_text) {
    if (type_text.empty()) return FieldType::Other;
    switch (core::upper_char(type_text.front())) {
        case 'C': return FieldType::Character;
        case 'N': return FieldType::Numeric;
        default: return FieldType::Other;
    }
}

Value blank_value(FieldType type) {
    switch (type) {
        case FieldType::Character: return Value::text("");
        case FieldType::Numeric: return Value::integer(0);
        case FieldType::Other: break;
    }
    return Value();
}

const std::vector<Field>& fields() {
    static const std::vector<Field> kNone;
    const Value list = core::sysmem(slot::VdfFields);
    if (!list.is_list()) return kNone;
    const ListObj& l = list.as_list();
    FieldCache& c = cache();
    if (c.stamp.unchanged(l)) return c.fields;
    c.fields.clear();
    for (const Value& entry : l.items) {
        c.stamp.mark(entry);
        c.fields.push_back(bind(entry));
    }
    c.stamp.take(l);
    return c.fields;
}

std::int64_t slot_number(int s) {
    return whole(core::sysmem(s)).value_or(0);
}

void set_slot_number(int s, std::int64_t n) {
    core::set_sysmem(s, Value::integer(n));
}

std::optional<matter::IdPath> data_path() {
    const auto atom = whole(core::sysmem(slot::DataAtom));
    const auto shell = whole(core::sysmem(slot::DataShell));
    const auto subshell = whole(core::sysmem(slot::DataSubshell));
    if (!atom || !shell || !subshell) return std::nullopt;
    return matter::IdPath{*atom, *shell, *subshell};
}

std::size_t record_position(std::int64_t k) {
    const auto path = data_path();
    if (!path || k < 1) return 0;
    const auto at = static_cast<std::uint64_t>(k);
    if (matter::lookup_mode() == matter::LookupMode::Walk) {
        // The plain walk: count the data subshell's electrons from the start
        // of KV_VARS up to the k-th.
        const ListObj& vars = core::table(core::Table::Vars);
        std::uint64_t seen = 0;
        for (std::size_t pos = 1; pos <= vars.size(); ++pos)
            if (matter::electron_path(vars.items[pos - 1]) == path && ++seen == at) return pos;
        return 0;
    }
    const matter::ElectronPositions& positions = matter::electrons_with_path(*path);
    return at <= positions.size() ? positions[at - 1] : 0;
}

const matter::ElectronPositions* indexed_record_positions() {
    if (matter::lookup_mode() != matter::LookupMode::Indexed) return nullptr;
    const auto path = data_path();
    return path ? &matter::electrons_with_path(*path) : nullptr;
}

std::int64_t records_held() {
    const auto path = data_path();
    if (!path) return 0;
    if (matter::lookup_mode() == matter::LookupMode::Walk) {
        const ListObj& vars = core::table(core::Table::Vars);
        std::int64_t held = 0;
        for (const Value& electron : vars.items)
            if (matter::electron_path(electron) == path) ++held;
        return held;
    }
    return static_cast<std::int64_t>(matter::electrons_with_path(*path).size());
}

}  // namespace kv::vdf
