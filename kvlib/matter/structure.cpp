// Atoms, shells, subshells, electrons and vessels (see structure.hpp).
#include "kvlib/matter/structure.hpp"

#include <string>

#include "kvlib/core/circuits.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/cursor.hpp"
#include "kvlib/matter/electron_index.hpp"
#include "kvlib/matter/events.hpp"
#include "kvlib/matter/layout.hpp"
#include "kvlib/matter/lookup.hpp"
#include "kvlib/matter/reactions.hpp"

namespace kv::matter {

using core::right_aligned;
using core::server;
using core::Table;
using core::table;
using core::trace_text;
namespace sf = core::server_field;

namespace {

// The values of the definition-mode flags that select an effect.
constexpr std::int64_t kStructure = 1;         // KV_FLAG: create matter
constexpr std::int64_t kVesselFilling = 2;     // KV_FLAG: atoms go into the vessel
constexpr std::int64_t kStructureClosed = 4;   // KV_FLAG: from here on create nothing
constexpr std::int64_t kVessels = 1;           // KV_FLAG2: vessels, atoms
constexpr std::int64_t kReactionFilling = 2;   // KV_FLAG2: reaction items
constexpr std::int64_t kChannelNaming = 3;     // KV_FLAG3: name the current channel's location
constexpr std::int64_t kConnectionNaming = 4;  // KV_FLAG3: name the current connection's location

// Reaction item kinds.
constexpr std::int64_t kVesselItem = 1;
constexpr std::int64_t kAtomItem = 2;
constexpr std::int64_t kShellItem = 3;

// The KV_CONSET settings that hold a connection's atom, shell and subshell.
constexpr std::int64_t kConnectionAtomSetting = 5;
constexpr std::int64_t kConnectionShellSetting = 6;
constexpr std::int64_t kConnectionSubshellSetting = 7;

// Pairs the slot that holds the open vessel's atom names with the slot that holds the position in
// that list. The cursor routines registered at the end of the file act on this pair, so list and
// position have to be renewed together.
constexpr CursorList kVesselCursor{core::slot::VesselAtoms, core::slot::VesselCursor};

std::int64_t flag1() {
    return core::flag(Table::Flag);
}
std::int64_t flag2() {
    return core::flag(Table::Flag2);
}
std::int64_t flag3() {
    return core::flag(Table::Flag3);
}
// Open means any KV_FLAG below 4, not just the values named above: at 0 or 3 no atom or shell is
// created, yet reaction items are still taken when KV_FLAG2 is 2. From 4 upward both stop.
bool structure_open() {
    return flag1() < kStructureClosed;
}

Value as_value() {
    return Value::integer(core::active_server());
}
std::string id_text(const Value& id) {
    return right_aligned(id);
}

// The atom, shell or subshell name of a channel or connection being defined.
void name_channel(int field, const Value& name) {
    if (core::ListObj* rec = core::current_record(Table::Channels))
        if (Value* f = rec->get(static_cast<std::size_t>(field))) *f = name;
}

// The connection record and its settings belong to the communication
// layer; its KV_CONSET writes the field, and until it is there nothing is
// defined to write into.
void name_connection(std::int64_t setting, const Value& name) {
    const Value args[] = {name, Value::integer(setting)};
    core::call_if_registered("KV_CONSET", args);
}

// Runs whatever KV_FLAG says, since the callers put it outside their KV_FLAG tests. KV_FLAG3 at 3
// writes the channel field and at 4 the connection setting, so at most one of them is written;
// other values write nothing.
void name_location(int channel_field, std::int64_t connection_setting, const Value& name) {
    if (flag3() == kChannelNaming) name_channel(channel_field, name);
    if (flag3() == kConnectionNaming) name_connection(connection_setting, name);
}

void create_atom(const Value& name) {
    // The new id stays behind in the server's atom counter, which create_shell and create_subshell
    // read as the owning atom. Shells created next therefore belong to this atom until another one
    // is created.
    const Value id = Value::integer(core::next_counter(sf::Atoms));
    table(Table::Atoms).append(Value::list({as_value(), id, name}));
    if (core::trace_on())
        core::trace_report(" Creating New ATOM...",
                           {" ATOM NAME                : " + trace_text(name),
                            " ATOM ID                  : " + id_text(id)});
}

// Links the vessel by id but the atom by name: no atom is looked up here, so the order in which
// the two are defined does not matter to this step.
void add_vessel_atom(const Value& name) {
    const Value vessel = server(sf::Vessels);
    table(Table::VsAtoms).append(Value::list({as_value(), vessel, name}));
    if (core::trace_on())
        core::trace_report(" Adding New ATOM TO VESSEL...",
                           {" ATOM NAME                  : " + trace_text(name),
                            " VESSEL ID                  : " + id_text(vessel)});
}

void create_shell(const Value& name) {
    const Value atom = server(sf::Atoms);
    const Value id = Value::integer(core::next_counter(sf::Shells));
    table(Table::Shells).append(Value::list({as_value(), atom, id, name}));
    if (core::trace_on())
        core::trace_report(" Creating New SHELL...",
                           {" ATOM ID                : " + id_text(atom),
                            " SHELL ID               : " + id_text(id),
                            " SHELL NAME             : " + trace_text(name)});
}

// With the atom counter at 2 and the shell counter at 5, the new record holds the server, 2, 5,
// its own id and its name. A location search needs both parent ids to match, so atom and shell
// must be created first.
void create_subshell(const Value& name) {
    const Value atom = server(sf::Atoms);
    const Value shell = server(sf::Shells);
    const Value id = Value::integer(core::next_counter(sf::Subshells));
    table(Table::Subshells).append(Value::list({as_value(), atom, shell, id, name}));
    if (core::trace_on())
        core::trace_report(" Creating New SUBSHELL...",
                           {" ATOM ID                : " + id_text(atom),
                            " SHELL ID               : " + id_text(shell),
                            " SUBSHELL ID            : " + id_text(id),
                            " SUBSHELL NAME          : " + trace_text(name)});
}

// Picks only the heading of the trace screen. A kind that is not a whole number, or lies outside 1
// to 3, gives an empty heading, and the electron is stored all the same.
std::string_view electron_heading(const Value& kind) {
    std::int64_t k = 0;
    if (!kind.whole_number(k)) return "";
    namespace kind_of = core::electron_kind;
    switch (k) {
        case kind_of::Variable: return " Creating New ELECTRON(VARIABLE)...";
        case kind_of::DataBlock: return " Creating New ELECTRON(DATABLOCK)...";
        case kind_of::Reference: return " Creating New ELECTRON(REFRENCE)...";
        default: return "";  // a screen without a heading line
    }
}

void create_electron(const Value& name, const Value& kind, const Value& value) {
    const Value atom = server(sf::Atoms);
    const Value shell = server(sf::Shells);
    const Value subshell = server(sf::Subshells);
    const Value id = Value::integer(core::next_counter(sf::Electrons));
    // Goes through append_electron rather than a plain table append, because the electrons of a
    // subshell are found through the electron index and a record added past it could be missed.
    append_electron(Value::list({as_value(), atom, shell, subshell, id, kind, name, value}));
    if (core::trace_on())
        core::trace_report(electron_heading(kind),
                           {" ATOM ID                : " + id_text(atom),
                            " SHELL ID               : " + id_text(shell),
                            " SUBSHELL ID            : " + id_text(subshell),
                            " ELECTRON ID            : " + id_text(id),
                            " ELECTRON TYPE          : " + id_text(kind),
                            " ELECTRON NAME          : " + trace_text(name)});
}

void create_vessel(const Value& name) {
    const Value id = Value::integer(core::next_counter(sf::Vessels));
    table(Table::Vessels).append(Value::list({as_value(), id, name}));
    if (core::trace_on())
        core::trace_report(" Creating New VESSEL...",
                           {" VESSEL NAME                : " + trace_text(name),
                            " VESSEL ID                  : " + id_text(id)});
}

// Whether KV_FLAG3 names the current channel's or connection's location.
bool names_location() {
    return flag3() == kChannelNaming || flag3() == kConnectionNaming;
}

// Notes an operation that did nothing under the flags: KV_FLAG first, then
// KV_FLAG2 when it needs one too.
void ignored(std::string_view operation, std::string_view defines, bool needs_flag2) {
    if (flag1() != kStructure)
        core::ignored_definition(operation, Table::Flag, kStructure, defines);
    else if (needs_flag2)
        core::ignored_definition(operation, Table::Flag2, kVessels, defines);
}

}  // namespace

void kv_newatom(const Value& name) {
    // Worked out first, so that the last step knows whether a definition took the name. KV_FLAG 1
    // with KV_FLAG2 1 creates an atom, 2 with 1 fills the vessel, and KV_FLAG2 at 2 adds a
    // reaction item for any KV_FLAG below 4. KV_FLAG 3 with KV_FLAG2 1 does none of these.
    const bool acts =
        structure_open() &&
        (flag2() == kReactionFilling ||
         (flag2() == kVessels && (flag1() == kStructure || flag1() == kVesselFilling)));
    if (structure_open()) {
        if (flag2() == kVessels && flag1() == kStructure) create_atom(name);
        if (flag2() == kVessels && flag1() == kVesselFilling) add_vessel_atom(name);
        if (flag2() == kReactionFilling) kv_newritem(name, Value::integer(kAtomItem));
    }
    // Stands outside the structure_open test, so a channel or connection can name its atom even
    // with KV_FLAG at 4, and one call can both create an atom and name a location.
    name_location(core::channel_field::Atom, kConnectionAtomSetting, name);
    if (!acts && !names_location()) ignored("KV_NEWATOM", "atoms", true);
}

void kv_newshell(const Value& name) {
    // Unlike atoms, shells need no KV_FLAG2 of 1. The two cases do not exclude each other: with
    // KV_FLAG at 1 and KV_FLAG2 at 2 the call creates a shell and also adds a reaction item.
    const bool acts = structure_open() && (flag1() == kStructure || flag2() == kReactionFilling);
    if (structure_open()) {
        if (flag1() == kStructure) create_shell(name);
        if (flag2() == kReactionFilling) kv_newritem(name, Value::integer(kShellItem));
    }
    name_location(core::channel_field::Shell, kConnectionShellSetting, name);
    if (!acts && !names_location()) ignored("KV_NEWSHELL", "shells", false);
}

void kv_newsubshell(const Value& name) {
    if (flag1() == kStructure) create_subshell(name);
    name_location(core::channel_field::Subshell, kConnectionSubshellSetting, name);
    if (flag1() != kStructure && !names_location()) ignored("KV_NEWSUBSHELL", "subshells", false);
}

void kv_newvar(Args args) {
    if (flag1() != kStructure) {
        ignored("KV_NEWVAR", "electrons", false);
        return;
    }
    // Counts the arguments instead of testing the third for nil, so that a nil passed on purpose
    // is kept and only an absent value turns into the text "NULL".
    create_electron(core::arg(args, 0), core::arg(args, 1),
                    args.size() >= 3 ? args[2] : Value::text("NULL"));
}

void kv_newvessel(const Value& name) {
    // Reports the reason itself because ignored() would blame KV_FLAG whenever it is not 1, while
    // a vessel may be created at any value below 4. With KV_FLAG 2 and KV_FLAG2 3 the note here
    // names KV_FLAG2, where ignored() would name KV_FLAG.
    if (!structure_open() || (flag2() != kVessels && flag2() != kReactionFilling)) {
        if (!structure_open())
            core::ignored_definition("KV_NEWVESSEL", Table::Flag, kStructure, "vessels");
        else
            core::ignored_definition("KV_NEWVESSEL", Table::Flag2, kVessels, "vessels");
        return;
    }
    if (flag2() == kVessels) create_vessel(name);
    if (flag2() == kReactionFilling) kv_newritem(name, Value::integer(kVesselItem));
}

void kv_ovessel(const Value& name) {
    const core::ListObj& vessels = table(Table::Vessels);
    // With no vessels at all, the list and cursor stay as they were. Once there are vessels, a
    // name that matches none of them leaves an empty list instead, because the fresh list replaces
    // the old one before the search.
    if (vessels.empty()) return;
    Value atoms = Value::list();
    core::set_sysmem(core::slot::VesselAtoms, atoms);
    const std::int64_t as = core::active_server();
    // The last match wins: with vessels TANK1 and TANK2 in the table, the name "ta" opens TANK2,
    // since letter case is ignored and a beginning is enough. Position 0 means no match and leaves
    // id null.
    const std::size_t pos =
        find_named(vessels, core::vessel_field::Name, name, kPrefixNoCaseTrimmed, Take::Last, as);
    const Value* id = pos ? core::record_field(vessels.at(pos), core::vessel_field::Id) : nullptr;
    if (id) {
        namespace va = core::vessel_atom_field;
        // Table order is kept, so the cursor walks the atoms in the order they were added, and a
        // name added twice shows up twice.
        for (const Value& rec : table(Table::VsAtoms).items)
            if (core::owned_by(rec, as) && same_id(core::record_field(rec, va::Vessel), *id))
                if (const Value* atom = core::record_field(rec, va::AtomName))
                    atoms.as_list().append(*atom);
    }
    cursor_reset(kVesselCursor);
}

// Position 0 is what kv_saa tests for no current atom, so after closing it selects nothing.
void kv_cvessel() {
    core::set_sysmem(core::slot::VesselAtoms, Value::list());
    core::set_sysmem(core::slot::VesselCursor, Value::integer(0));
}

Value kv_aname() {
    return cursor_entry(kVesselCursor);
}

void kv_saa() {
    // With no current vessel atom there is nothing to select: the
    // selection stays as it was (an empty name would select every atom
    // under a prefix rule).
    if (cursor_position(kVesselCursor) == 0) return;
    // Blanks are cut from a text name because some location rules, such as kPrefixNoCase, compare
    // without trimming. A name of another type is passed on unchanged.
    const Value name = cursor_entry(kVesselCursor);
    kv_select(Value::integer(1),
              name.is_text() ? Value::text(core::trim_blanks(name.as_text())) : name);
}

void register_structure_routines() {
    using core::arg;
    using core::register_command;
    using core::register_routine;
    // The lambda keeps field by value, because it is called after this function has returned and
    // its parameters are gone.
    auto counter = [](const char* name, int field) {
        register_routine(name, [field](Args) { return server(field); });
    };
    auto move = [](const char* name, void (*op)(CursorList)) {
        register_routine(name, [op](Args) {
            op(kVesselCursor);
            return Value();
        });
    };
    register_command("KV_NEWATOM", kv_newatom);
    register_command("KV_NEWSHELL", kv_newshell);
    register_command("KV_NEWSUBSHELL", kv_newsubshell);
    register_command("KV_NEWVAR", kv_newvar);
    register_command("KV_NEWVESSEL", kv_newvessel);
    counter("KV_AC", sf::Atoms);
    counter("KV_SC", sf::Shells);
    counter("KV_SSC", sf::Subshells);
    counter("KV_EC", sf::Electrons);
    counter("KV_VC", sf::Vessels);
    counter("KV_RC", sf::Reactions);
    register_command("KV_OVESSEL", kv_ovessel);
    register_command("KV_CVESSEL", kv_cvessel);
    move("KV_GTFAA", cursor_first);
    move("KV_GTLAA", cursor_last);
    move("KV_GTNAA", cursor_next);
    move("KV_GTPAA", cursor_previous);
    register_query("KV_ANAME", kv_aname);
    register_routine("KV_AACOUNT",
                     [](Args) { return Value::integer(cursor_count(kVesselCursor)); });
    register_command("KV_SAA", kv_saa);
}

}  // namespace kv::matter
