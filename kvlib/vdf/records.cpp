// The records of the open virtual data file (see records.hpp).
#include "kvlib/vdf/records.hpp"

#include <algorithm>
#include <string>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/matter/electron_index.hpp"
#include "kvlib/matter/layout.hpp"
#include "kvlib/vdf/open_file.hpp"
#include "kvlib/vdf/subcodes.hpp"

namespace kv::vdf {

using core::ListObj;
using core::Table;
using core::table;
namespace slot = core::slot;
namespace ef = core::electron_field;

namespace {

// The value of the electron at a position, held; nil when there is none.
Value record_value(std::size_t position) {
    const Value* record = table(Table::Vars).get(position);
    const Value* value = record ? core::record_field(*record, ef::Value) : nullptr;
    return value ? *value : Value();
}

}  // namespace

void kv_addnr() {
    // With no data subshell (its definition missing or naming a location
    // that does not exist) a new record would belong to no file.
    if (!data_path()) {
        const Value name = core::sysmem(slot::VdfName);
        const std::string file = name.is_text() && !name.as_text().empty()
                                     ? "the virtual data file " + std::string(name.as_text())
                                     : "the last opened virtual data file";
        core::raise_error(core::gencode::Argument, subcode::NoDataSubshell, "Argument error",
                          "KV_ADDNR: " + file +
                              " has no data subshell; its definition is missing or names an "
                              "atom, shell or subshell that does not exist",
                          "KVLIB");
        return;
    }
    if (record_count() == INT64_MAX) {
        core::raise_error(
            core::gencode::Argument, subcode::CountFull, "Argument error",
            "KV_ADDNR: the record count is at the largest number, " + std::to_string(INT64_MAX),
            "KVLIB");
        return;
    }
    const Value id = Value::integer(core::next_counter(core::server_field::Electrons));
    const std::int64_t count = record_count() + 1;
    set_record_count(count);
    set_record_number(count);
    const std::vector<Field>& fs = fields();
    std::vector<Value> values;
    values.reserve(fs.size());
    for (const Field& f : fs) values.push_back(f.blank);
    matter::append_electron(
        Value::list({Value::integer(core::active_server()), core::sysmem(slot::DataAtom),
                     core::sysmem(slot::DataShell), core::sysmem(slot::DataSubshell), id,
                     Value::integer(core::electron_kind::DataBlock),
                     Value::text(core::kDataBlockName), Value::list(std::move(values))}));
}

void kv_deltr() {
    const std::int64_t current = record_number();
    if (current < 1) return;
    const std::size_t position = record_position(current);
    if (position == 0) return;
    matter::remove_electron(position);
    set_record_number(current - 1);
    set_record_count(std::max<std::int64_t>(0, record_count() - 1));
}

void kv_gotofr() {
    if (record_count() >= 1) set_record_number(1);
}

void kv_gotolr() {
    set_record_number(std::max<std::int64_t>(0, record_count()));
}

void kv_gotonr() {
    const std::int64_t current = record_number();
    if (current < record_count()) set_record_number(current + 1);
}

void kv_gotopr() {
    const std::int64_t current = record_number();
    if (current > 1) set_record_number(current - 1);
}

Value kv_grn() {
    return core::sysmem(slot::VdfRecord);
}

Value kv_grc() {
    return core::sysmem(slot::VdfRecordCount);
}

namespace {

// Field i (0-based) of a record's entries, or of no entries, into its global.
void load_field(const ListObj* entries, const Field& f, std::size_t i) {
    if (!f.global) return;
    const Value* entry = entries ? entries->get(i + 1) : nullptr;
    core::set_global(*f.global, entry ? *entry : f.blank);
}

}  // namespace

void load_record_at(std::size_t position) {
    const Value value = record_value(position);
    const ListObj* entries = value.is_list() ? &value.as_list() : nullptr;
    const std::vector<Field>& fs = fields();
    for (std::size_t i = 0; i < fs.size(); ++i) load_field(entries, fs[i], i);
}

void load_fields_at(std::size_t position, const std::vector<Field>& fs,
                    const std::vector<std::size_t>& which) {
    const Value value = record_value(position);
    const ListObj* entries = value.is_list() ? &value.as_list() : nullptr;
    for (std::size_t i : which) load_field(entries, fs[i], i);
}

void kv_lr() {
    if (const std::size_t position = record_position(record_number())) load_record_at(position);
}

void kv_ur() {
    const std::size_t position = record_position(record_number());
    if (position == 0) return;
    const Value value = record_value(position);
    if (!value.is_list()) return;  // not a record of this file: nothing to write into
    // The names, copied: evaluating one runs code, which may change slot 9.
    std::vector<std::string> names;
    for (const Field& f : fields()) names.push_back(f.global ? f.global->name : std::string());
    ListObj& entries = value.as_list();
    for (std::size_t i = 0; i < names.size(); ++i) {
        // An entry the record lacks is not made: the list is another Part's
        // value as much as this file's record.
        if (names[i].empty() || !entries.get(i + 1)) continue;
        Value v = core::eval_text(names[i]);
        if (Value* entry = entries.get(i + 1)) *entry = std::move(v);
    }
    // The list may be one a cache keys on: written like a script writes it.
    core::note_write(entries);
}

void register_record_routines() {
    using core::Args;
    using core::register_command;
    using core::register_routine;
    register_command("KV_ADDNR", kv_addnr);
    register_command("KV_DELTR", kv_deltr);
    register_command("KV_GOTOFR", kv_gotofr);
    register_command("KV_GOTOLR", kv_gotolr);
    register_command("KV_GOTONR", kv_gotonr);
    register_command("KV_GOTOPR", kv_gotopr);
    register_query("KV_GRN", kv_grn);
    register_query("KV_GRC", kv_grc);
    register_command("KV_LR", kv_lr);
    register_command("KV_UR", kv_ur);
}

}  // namespace kv::vdf
