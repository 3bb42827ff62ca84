// Virtual data file definitions, opening and closing (see files.hpp).
#include "kvlib/vdf/files.hpp"

#include <optional>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/electron_index.hpp"
#include "kvlib/matter/layout.hpp"
#include "kvlib/matter/lookup.hpp"
#include "kvlib/vdf/open_file.hpp"
#include "kvlib/vdf/subcodes.hpp"

namespace kv::vdf {

using core::ListObj;
using core::Table;
using core::table;
using core::trace_text;
namespace slot = core::slot;
namespace df = definition_field;
namespace ef = core::electron_field;

namespace {

// The part of a definition at a position; nil when the record is too short
// (a name that is not a text finds nothing).
Value definition_part(const Value& definition, int pos) {
    const Value* v = core::record_field(definition, pos);
    return v ? *v : Value();
}

matter::Location find_subshell(const Value& definition, int atom_pos) {
    if (definition.is_nil()) return {};
    return matter::find_location(
        definition_part(definition, atom_pos), definition_part(definition, atom_pos + 1),
        definition_part(definition, atom_pos + 2), matter::kAnyServerPrefixLocation);
}

// Writes a location's ids to three slots: nil for the levels not found, so
// that nothing of an earlier open is left addressing its subshell.
void set_location_slots(int first_slot, const matter::Location& loc) {
    core::set_sysmem(first_slot, loc.atom);
    core::set_sysmem(first_slot + 1, loc.shell);
    core::set_sysmem(first_slot + 2, loc.subshell);
}

void refuse_field(std::string_view definition, std::string_view why, std::string_view file_name) {
    core::raise_error(core::gencode::Argument, subcode::BadField, "Argument error",
                      "KV_OVDF(\"" + std::string(file_name) + "\"): the field definition " +
                          std::string(definition) + " " + std::string(why) +
                          "; a field is NAME_TYPE_LENGTH with a type starting with C or N",
                      "KVLIB");
}

// A field the record operations could not keep in step with its records
// (a type other than C or N) or not publish (no name) is refused.
bool acceptable(const FieldDefinition& f, std::string_view electron_name,
                std::string_view file_name) {
    std::string why;
    if (f.name.empty())
        why = "has no field name before its first \"_\"";
    else if (field_type(f.type) == FieldType::Other)
        why = f.type.empty() ? "has no type" : "has the type \"" + f.type + "\"";
    else
        return true;
    refuse_field(electron_name, why, file_name);
    return false;
}

// The field list of the details subshell: its variable electrons in table
// order, every server's.
Value field_list(const matter::Location& details, std::string_view file_name) {
    Value list = Value::list();
    const auto path = matter::location_path(details);
    if (!path) return list;
    // A copy: a refused field goes to the error hook, which may run code.
    const matter::ElectronPositions positions = matter::electrons_with_path(*path);
    for (std::size_t pos : positions) {
        const Value* at = table(Table::Vars).get(pos);
        if (!at) continue;
        const Value record = *at;
        if (!core::electron_has_kind(record, core::electron_kind::Variable)) continue;
        const Value* name = core::record_field(record, ef::Name);
        if (!name || !name->is_text()) {
            const Value shown = name ? *name : Value();
            refuse_field(
                core::show_value(shown),
                "is named by a " + std::string(core::kind_name(shown.kind())) + ", not a text",
                file_name);
            continue;
        }
        FieldDefinition f = parse_field_definition(name->as_text());
        if (!acceptable(f, name->as_text(), file_name)) continue;
        list.as_list().append(
            Value::list({Value::text(std::move(f.name)), Value::text(std::move(f.type)),
                         Value::text(std::move(f.length))}));
    }
    return list;
}

std::string entry_text(const Value& entry, int pos) {
    const Value* v = core::record_field(entry, pos);
    return v ? trace_text(*v) : std::string();
}

void show_open(const Value& name, const Value& fields) {
    if (!core::trace_on()) return;
    std::vector<std::string> lines = {" Open Virtual Data File...", "  " + trace_text(name),
                                      "     Details :"};
    for (const Value& entry : fields.as_list().items)
        for (int pos : {field_entry::Name, field_entry::Type, field_entry::Length})
            lines.push_back(entry_text(entry, pos) + " ");
    core::trace_screen(lines);
}

}  // namespace

FieldDefinition parse_field_definition(std::string_view electron_name) {
    const std::size_t first = electron_name.find('_');
    if (first == std::string_view::npos) return {std::string(electron_name), "", ""};
    const std::size_t second = electron_name.find('_', first + 1);
    FieldDefinition f;
    f.name = electron_name.substr(0, first);
    if (second == std::string_view::npos) {
        f.type = electron_name.substr(first + 1);
        return f;
    }
    f.type = electron_name.substr(first + 1, second - first - 1);
    f.length = electron_name.substr(second + 1);
    return f;
}

void kv_nvdf(Args args) {
    std::vector<Value> definition;
    for (std::size_t i = 0; i < df::Count; ++i) definition.push_back(core::arg(args, i));
    table(Table::Vdfsa).append(Value::list(std::move(definition)));
    if (!core::trace_on()) return;
    auto names = [&](std::size_t first) {
        return trace_text(core::arg(args, first)) + " " + trace_text(core::arg(args, first + 1)) +
               " " + trace_text(core::arg(args, first + 2));
    };
    core::trace_report(" Creating New Virtual Data File...",
                       {"     File Name :" + trace_text(core::arg(args, df::FileName - 1)),
                        "     Details in :" + names(df::DetailsAtom - 1),
                        "     Data in :" + names(df::DataAtom - 1)});
}

void kv_ovdf(const Value& name) {
    if (!name.is_text()) {
        core::raise_error(
            core::gencode::Argument, subcode::BadFileName, "Argument error",
            "KV_OVDF of a " + std::string(core::kind_name(name.kind())) + ", not a file name",
            "KVLIB");
        return;
    }
    // An open file whose name begins with the name counts as that file, so
    // the empty name never opens anything (whatever slot 7 holds).
    const Value open = core::sysmem(slot::VdfName);
    if (name.as_text().empty() || matter::name_matches(&open, name, matter::kPrefixCaseSensitive))
        return;

    table(Table::Areas).append(Value::list({core::sysmem(slot::NextArea), name}));
    core::set_sysmem(slot::VdfName, name);

    const ListObj& definitions = table(Table::Vdfsa);
    const std::size_t at =
        matter::find_named(definitions, df::FileName, name, matter::kPrefixCaseSensitive,
                           matter::Take::Last, std::nullopt);
    // A copy, so that the definition stays alive while its names are used.
    const Value definition = at ? definitions.at(at) : Value();
    matter::Location data = find_subshell(definition, df::DataAtom);
    matter::Location details = find_subshell(definition, df::DetailsAtom);
    // A file is its two subshells: without one of them it has neither
    // fields nor records, so that records are never read or made without
    // the fields that give them their meaning. The details' ids stay for
    // information.
    set_location_slots(slot::DetailsAtom, details);
    if (!matter::location_path(data) || !matter::location_path(details))
        data = details = matter::Location{};
    set_location_slots(slot::DataAtom, data);

    // Every open starts its own field list, so fields of a file still open
    // are never mixed in.
    const Value fields = field_list(details, name.as_text());
    core::set_sysmem(slot::VdfFields, fields);

    set_record_number(0);
    const auto path = matter::location_path(data);
    set_record_count(path ? static_cast<std::int64_t>(matter::electrons_with_path(*path).size())
                          : 0);
    show_open(name, fields);
}

void kv_cvdf() {
    core::set_sysmem(slot::VdfName, Value::text(""));
    core::set_sysmem(slot::NextArea, Value::integer(0));
    core::set_sysmem(slot::VdfFields, Value::list());
}

void kv_sarea(const Value& number) {
    core::set_sysmem(slot::NextArea, number);
}

Value kv_gaanum() {
    return core::sysmem(slot::NextArea);
}

Value kv_gavdfname() {
    return core::sysmem(slot::VdfName);
}

void register_file_routines() {
    using core::arg;
    using core::register_command;
    using core::register_routine;
    register_command("KV_NVDF", kv_nvdf);
    register_command("KV_OVDF", kv_ovdf);
    register_command("KV_CVDF", kv_cvdf);
    register_command("KV_SAREA", kv_sarea);
    register_query("KV_GAANUM", kv_gaanum);
    register_query("KV_GAVDFNAME", kv_gavdfname);
}

}  // namespace kv::vdf
