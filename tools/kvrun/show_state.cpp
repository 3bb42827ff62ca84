// SHOWSTATE (see show_state.hpp). KV_SYSMEM is a list of slots; KV_SSSYS a
// list of 23 lists of entries; every other table a list of records.
#include "tools/kvrun/show_state.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kvlib/core/console.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/text.hpp"
#include "tools/kvrun/reference.hpp"
#include "tools/kvrun/subcodes.hpp"

namespace kv::kvrun {

using core::Value;

namespace {

// Filled by register_show_state; until then it is empty and show_state finds no table by any name.
std::vector<StateTable>& described() {
    static std::vector<StateTable> tables;
    return tables;
}

// Refused arguments all end here, so they share the general code, the subsystem and the SHOWSTATE
// prefix, and differ in subcode and wording.
Value error(int subcode, const std::string& what) {
    return core::raise_error(core::gencode::Argument, subcode, "Argument error",
                             "SHOWSTATE: " + what, subcode::kSubsystem);
}

std::string known_tables() {
    std::string names;
    for (const StateTable& t : described()) names += (names.empty() ? "" : ", ") + t.variable;
    return names;
}

// The width of the longest name, or 0 for a table without names.
std::size_t name_width(const StateTable& t) {
    std::size_t width = 0;
    for (const std::string& n : t.names) width = std::max(width, n.size());
    return width;
}

// One line: the position, its name in the table (aligned), the value.
void add_line(std::vector<std::string>& out, const StateTable& t, std::size_t position,
              const Value& value) {
    // Positions count from 1 and names from 0. A value beyond the described positions is still
    // shown, with "-" for its name.
    const std::string name = position <= t.names.size() ? t.names[position - 1] : "-";
    char number[24];
    std::snprintf(number, sizeof number, "%4zu  ", position);
    // Taking the smaller size keeps the unsigned subtraction from wrapping where "-" is longer
    // than the widest name, as in a table without names. With a width of 13, a name of 4
    // characters gets 9 + 2 = 11 blanks, so the values line up.
    const std::size_t pad = name_width(t) - std::min(name_width(t), name.size()) + 2;
    out.push_back(number + name + std::string(pad, ' ') + core::show_value(value));
}

// A record's fields, one a line; a record that is no list as it is.
void add_fields(std::vector<std::string>& out, const StateTable& t, const Value& record) {
    if (!record.is_list()) {
        // Six blanks match the width of the position column for numbers up to 9999.
        out.push_back("      " + core::show_value(record));
        return;
    }
    const core::ListObj& fields = record.as_list();
    for (std::size_t i = 1; i <= fields.size(); ++i) add_line(out, t, i, *fields.get(i));
}

// Every record of a list, each under its heading NAME[i].
void add_records(std::vector<std::string>& out, const StateTable& t, const std::string& name,
                 const Value& records) {
    // What is no list has no records to number, so add_fields shows it as a single value without a
    // heading.
    if (!records.is_list()) {
        add_fields(out, t, records);
        return;
    }
    const core::ListObj& list = records.as_list();
    if (list.empty()) out.push_back(name + " is empty");
    for (std::size_t i = 1; i <= list.size(); ++i) {
        out.push_back(name + "[" + std::to_string(i) + "]");
        add_fields(out, t, *list.get(i));
    }
}

// Checks the name, then that the variable holds a list, then the position, and only afterwards
// builds the output, so a refused call prints nothing.
Value show_state(core::Args args) {
    const Value name = core::arg(args, 0), position = core::arg(args, 1);
    if (!name.is_text()) return error(subcode::NoStateTable, "a table's name is a text");
    // Blanks around the name and its letter case don't matter, since the described names are
    // upper-case too: " kv_sysmem " finds KV_SYSMEM.
    const std::string wanted = core::upper_ascii(core::trim_blanks(name.as_text()));
    const auto it = std::find_if(described().begin(), described().end(),
                                 [&](const StateTable& t) { return t.variable == wanted; });
    if (it == described().end())
        return error(subcode::NoStateTable,
                     "no table " + wanted + " (the tables: " + known_tables() + ")");
    // The description only gives the names of positions; the values come from the variable as it
    // stands at this call.
    const Value* value = core::lookup(wanted);
    if (!value || !value->is_list())
        return error(subcode::NotATable, wanted + " holds " +
                                             (value ? core::show_value(*value, 60) : "nothing") +
                                             ", not a table (KV_ON() makes the tables)");
    const core::ListObj& list = value->as_list();
    std::int64_t n = 0;
    // A nil position asks for the whole table.
    const bool one = !position.is_nil();
    // The test for n below 1 must precede the cast, which would turn a negative number into a huge
    // position. For a list of 23, the positions 1 to 23 pass.
    if (one && (!position.whole_number(n) || n < 1 || static_cast<std::size_t>(n) > list.size()))
        return error(subcode::NoSuchRecord, core::show_value(position, 60) + " is no position of " +
                                                wanted + " (1 to " + std::to_string(list.size()) +
                                                ")");
    // Without a position this is 0, which is no valid index; the branches below use it only when
    // one is set.
    const auto at = static_cast<std::size_t>(n);
    std::vector<std::string> out;
    if (wanted == "KV_SYSMEM") {
        // The slots themselves are the record.
        for (std::size_t i = one ? at : 1; i <= (one ? at : list.size()); ++i)
            add_line(out, *it, i, *list.get(i));
    } else if (wanted == "KV_SSSYS") {
        // One list of entries per event.
        for (std::size_t e = one ? at : 1; e <= (one ? at : list.size()); ++e)
            add_records(out, *it, wanted + "[" + std::to_string(e) + "]", *list.get(e));
    } else if (one) {
        // A single record is shown without its NAME[i] heading, as the caller has just named it.
        add_fields(out, *it, *list.get(at));
    } else {
        add_records(out, *it, wanted, *value);
    }
    std::string text;
    for (const std::string& l : out) text += l + "\n";
    std::FILE* o = core::print_output();
    // The flush is part of the check, because buffered output may fail only when it is really
    // written.
    if (std::fwrite(text.data(), 1, text.size(), o) != text.size() || std::fflush(o) != 0)
        return core::raise_error(core::gencode::Write, subcode::WriteFailed, "Write error",
                                 "SHOWSTATE: standard output", subcode::kSubsystem);
    return Value();
}

}  // namespace

// The tables are parsed before the routine is registered, so its first call already finds them.
// They hold their own copies of the text, and a second call replaces them.
void register_show_state(std::string_view state_doc) {
    described() = state_tables(state_doc);
    core::register_routine("SHOWSTATE", show_state);
}

}  // namespace kv::kvrun
