// Searching the open virtual data file (see search.hpp).
#include "kvlib/vdf/search.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/matter/lookup.hpp"
#include "kvlib/vdf/open_file.hpp"
#include "kvlib/vdf/records.hpp"
#include "kvlib/vdf/subcodes.hpp"

namespace kv::vdf {

namespace slot = core::slot;

namespace {

void set_found(bool found) {
    core::set_sysmem(slot::SearchResult, Value::logical(found));
}

// Whether a field's global is the variable of a table: loading the field
// replaces the table, which the search itself reads.
bool names_a_table(const Field& f) {
    for (int t = 0; t < static_cast<int>(core::Table::Count_); ++t)
        if (f.global && f.global == core::table_cell(static_cast<core::Table>(t))) return true;
    return false;
}

// A plain condition (see eval.hpp) that reads field globals only: the
// indexes in fields() of the fields it reads, in rising order. None for any
// other condition, for a file with a field that names a table, and in the
// walk mode, where every record is loaded whole and tested through the
// general evaluation, the reference for this.
std::optional<std::vector<std::size_t>> fields_read(const core::detail::Program& program) {
    if (matter::lookup_mode() != matter::LookupMode::Indexed) return std::nullopt;
    std::vector<core::Cell*> cells;
    if (!core::plain_condition_reads(program, cells)) return std::nullopt;
    const std::vector<Field>& fs = fields();
    if (std::any_of(fs.begin(), fs.end(), names_a_table)) return std::nullopt;
    std::vector<std::size_t> read;
    for (std::size_t i = 0; i < fs.size(); ++i)
        if (fs[i].global && std::find(cells.begin(), cells.end(), fs[i].global) != cells.end())
            read.push_back(i);
    for (core::Cell* c : cells)
        if (std::none_of(fs.begin(), fs.end(), [&](const Field& f) { return f.global == c; }))
            return std::nullopt;
    return read;
}

// The search of records `first` to `last` for a plain condition over the
// fields `read`: while the condition is decided, nothing else runs, so
// nothing changes the tables, the slots or the globals, and the records'
// positions are held from the start, only the fields read are loaded and
// the current record is set once. What a script sees after it is what the
// general search leaves: at the record where it stops, or before a record
// whose condition only the general evaluation can give (an error to
// report, a value that is not logical), every field is loaded and the
// record is current. Returns the record from which the general search goes
// on, or 0 when the search is over.
std::int64_t search_plain(std::int64_t first, std::int64_t last, std::int64_t held,
                          const core::detail::Program& program,
                          const std::vector<std::size_t>& read) {
    const matter::ElectronPositions* positions = indexed_record_positions();
    if (!positions) return first;
    const std::vector<Field>& fs = fields();
    // The record whose fields read stand in the globals, the others not yet.
    std::size_t partly_loaded = 0;
    for (std::int64_t k = first; k <= last; ++k) {
        const std::size_t position = k <= held ? (*positions)[static_cast<std::size_t>(k - 1)] : 0;
        if (position == 0) {
            if (partly_loaded) load_record_at(partly_loaded);
            set_record_number(last);
            set_found(false);
            return 0;
        }
        load_fields_at(position, fs, read);
        partly_loaded = position;
        const std::optional<bool> found = core::decide_plain_condition(program);
        if (!found) return k;
        if (*found) {
            set_record_number(k);
            load_record_at(position);
            set_found(true);
            return 0;
        }
    }
    if (partly_loaded) {
        set_record_number(last);
        load_record_at(partly_loaded);
    }
    set_found(false);
    return 0;
}

// Evaluates the condition for records `first` to the last in turn; the first
// for which it is true becomes the current record. When none is, the last
// one is current, with its values loaded. A condition whose value is not
// logical ends the search as not found, at the record it was evaluated on.
// The records searched are those counted when the search starts, and held
// then: a condition that adds records cannot keep it going for ever, even
// when the count was set far beyond the records there are.
void search_from(std::int64_t first, std::string_view condition) {
    const std::string where = "the search condition " + std::string(condition);
    core::ErrorContext context(where);
    const core::ProgramRef program = core::compile_expression(condition);
    if (!program) {
        set_found(false);
        return;
    }
    const std::int64_t last = record_count();
    const std::int64_t held = records_held();
    std::int64_t from = std::max<std::int64_t>(first, 1);
    if (const auto read = fields_read(*program)) {
        from = search_plain(from, last, held, *program, *read);
        if (from == 0) return;
    }
    for (std::int64_t k = from; k <= last; ++k) {
        set_record_number(k);
        // A number the count holds but the data subshell does not (electrons
        // removed by other operations) has nothing to load or test, and
        // neither has any number after it.
        const std::size_t position = k <= held ? record_position(k) : 0;
        if (position == 0) {
            set_record_number(last);
            break;
        }
        load_record_at(position);
        const std::uint64_t errors_before = context.raised();
        const Value result = core::run_program(*program);
        if (result.is_true()) {
            set_found(true);
            return;
        }
        if (result.is_logical()) continue;
        // An error raised by the evaluation itself has been reported
        // already; this one would only repeat it.
        if (context.raised() == errors_before)
            core::raise_error(core::gencode::Argument, subcode::NotLogical, "Argument error",
                              "the condition gives " + core::show_value(result) + " (" +
                                  std::string(core::kind_name(result.kind())) +
                                  "), not a logical value",
                              "KVLIB");
        set_found(false);
        return;
    }
    set_found(false);
}

}  // namespace

void kv_searabout(const Value& condition) {
    core::set_sysmem(slot::SearchCondition, condition);
    kv_gotofr();
    if (record_count() < 1) {
        set_found(false);
        return;
    }
    // Like a condition that does not parse, one that is no text at all is
    // only reported once there is a record to test it on.
    if (!condition.is_text()) {
        core::raise_error(core::gencode::Argument, subcode::NotACondition, "Argument error",
                          "KV_SEARABOUT of a " + std::string(core::kind_name(condition.kind())) +
                              ", not a condition text",
                          "KVLIB");
        set_found(false);
        return;
    }
    search_from(1, condition.as_text());
}

void kv_searother() {
    const Value condition = core::sysmem(slot::SearchCondition);
    const std::int64_t current = record_number();
    // Before any search the slot holds 0, which is no condition: nothing
    // more is found.
    if (!condition.is_text() || current >= record_count()) {
        set_found(false);
        return;
    }
    search_from(current + 1, condition.as_text());
}

Value kv_tar() {
    return core::sysmem(slot::SearchResult);
}

void register_search_routines() {
    using core::arg;
    using core::Args;
    using core::register_command;
    using core::register_routine;
    register_command("KV_SEARABOUT", kv_searabout);
    register_command("KV_SEAROTHER", kv_searother);
    register_query("KV_TAR", kv_tar);
}

}  // namespace kv::vdf
