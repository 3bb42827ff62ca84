// The runtime state: the process-wide tables that KV_ON lays down in the
// named-variable store, the slots of KV_SYSMEM, the layouts of the records
// core itself writes (servers, resistances, the idle list, circuits,
// branches, slots, and the veto, channel and connection records the
// definition modes fill), and checked access to them. Every other subsystem
// keeps the layouts of its own records in its own header
// (kvlib/matter/layout.hpp, kvlib/vdf/vdf.hpp, errors/step_map.hpp, ...).
//
// The tables are dynamic-value lists in the store and applications may read
// and write them by name; this is the only representation. C++ code reaches
// them through handles to their store cells, bound again by every KV_ON. An
// access that cannot be made (no KV_ON yet, no active server, a table an
// application replaced by something else, a record too short) is a runtime
// error through the hook, never a read outside a list.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/core/active_server.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/value.hpp"

namespace kv::core {

// The tables and variables KV_ON creates, in its order.
enum class Table : int {
    Visible,
    Servers,
    As,
    Flag,
    Flag2,
    Flag3,
    Resistances,
    Atoms,
    Shells,
    Subshells,
    Vars,
    Vessels,
    VsAtoms,
    Reactions,
    RItems,
    Circuits,
    Branches,
    Res,
    Vetos,
    Channels,
    Connections,
    Sysmem,
    Sssys,
    Nets,
    Vdfsa,
    Areas,
    Idle,
    Classes,
    Objects,
    Sap,
    EsRes,
    EsGoal,
    EsStep,
    Count_
};

// The store name of a table ("KV_SYSMEM").
std::string_view table_name(Table t);

// Slots of KV_SYSMEM.
namespace slot {
constexpr int SelectedAtom = 1;
constexpr int SelectedShell = 2;
constexpr int SelectedSubshell = 3;
constexpr int Domain = 4;
constexpr int EventCursor = 5;
constexpr int NamedEventList = 6;
constexpr int VdfName = 7;
constexpr int NextArea = 8;
constexpr int VdfFields = 9;
constexpr int DetailsAtom = 10;
constexpr int DetailsShell = 11;
constexpr int DetailsSubshell = 12;
constexpr int VdfRecord = 13;
constexpr int VdfRecordCount = 14;
constexpr int DataAtom = 15;
constexpr int DataShell = 16;
constexpr int DataSubshell = 17;
constexpr int SearchResult = 18;
constexpr int SearchCondition = 19;
constexpr int FiringCircuit = 20;
constexpr int FiringBranch = 21;
constexpr int FiringResistance = 22;
constexpr int CurrentConnection = 23;
constexpr int ConnectionServers = 24;
constexpr int PeerName = 25;
constexpr int PeerType = 26;
constexpr int PeerEigenvalue = 27;
constexpr int SharingLevel = 28;
constexpr int SharedPath = 29;
constexpr int SystemsSwitch = 30;
constexpr int NewNetworkType = 31;
constexpr int CurrentNetwork = 32;
constexpr int SystemAnswer = 33;
constexpr int DataStartFunction = 34;
constexpr int CodeStartFunction = 35;
constexpr int VetoStartFunction = 36;
constexpr int FourthStartFunction = 37;
constexpr int SavedAlias = 38;
constexpr int SavedRecord = 39;
constexpr int SharedTableOpen = 40;
constexpr int SharedTableAlias = 41;
constexpr int RequestProcessing = 42;
constexpr int Layer3Mode = 43;
constexpr int Layer3Link = 44;
constexpr int VesselAtoms = 45;
constexpr int VesselCursor = 46;
constexpr int ReactionVessels = 47;
constexpr int ReactionAtoms = 48;
constexpr int ReactionShells = 49;
constexpr int ReactionSubshells = 50;
constexpr int ReactionVesselCursor = 51;
constexpr int ReactionAtomCursor = 52;
constexpr int ReactionShellCursor = 53;
constexpr int ReactionSubshellCursor = 54;
// The connection number of each name of slot 24, in the same order (level 2).
constexpr int ConnectionNumbers = 55;
constexpr int Count = 55;
}  // namespace slot

// Fields of a server record (KV_SERVERS).
namespace server_field {
constexpr int Name = 1;
constexpr int Type = 2;
constexpr int Eigenvalue = 3;
constexpr int Atoms = 4;
constexpr int Shells = 5;
constexpr int Subshells = 6;
constexpr int Electrons = 7;
constexpr int Vessels = 8;
constexpr int Reactions = 9;
constexpr int Circuits = 10;
constexpr int Branches = 11;
constexpr int Slots = 12;
constexpr int Vetoes = 13;
constexpr int Channels = 14;
constexpr int Connections = 15;
constexpr int Shutdown = 16;
constexpr int Restart = 17;
constexpr int Direction = 18;
constexpr int WorkingCircuit = 19;
constexpr int WorkingBranch = 20;
constexpr int InputChannel = 21;
constexpr int ConnectionAccepted = 22;
constexpr int ReceivingVeto = 23;
constexpr int SendingVeto = 24;
constexpr int ArrivalKind = 25;
constexpr int ArrivedVeto = 26;
constexpr int ExchangeSeen = 27;
constexpr int RequestRecord = 28;
constexpr int AcceptedConnections = 29;
constexpr int OwnConnection = 30;
constexpr int FirstExchangePass = 31;
constexpr int StartResistance = 32;
constexpr int Classes = 33;
constexpr int Objects = 34;
constexpr int WithObjectName = 35;
constexpr int WithObjectId = 36;
constexpr int InMethodCall = 37;
constexpr int MethodObject = 38;
constexpr int Count = 38;
}  // namespace server_field

// Fields of the other records core writes. Field 1 is the owning server's
// position wherever a table has one.
namespace resistance_field {
constexpr int Server = 1, CallText = 2, Address = 3;
}
namespace idle_field {
constexpr int Server = 1, Address = 2;
}
namespace circuit_field {
constexpr int Server = 1, Id = 2, Name = 3, MainResistance = 4, Switch = 5;
}
namespace branch_field {
constexpr int Server = 1, Circuit = 2, Id = 3, Name = 4, Parallel = 5, Switch = 6;
}
namespace res_field {  // resistance slots (KV_RES)
constexpr int Server = 1, Circuit = 2, Branch = 3, Id = 4, Name = 5;
}
namespace veto_field {
constexpr int Server = 1, Id = 2, Name = 3, Type = 4, TargetCircuit = 5, TargetBranch = 6,
              TargetResistance = 7;
}
namespace channel_field {
constexpr int Server = 1, Id = 2, Name = 3, Type = 4, Atom = 5, Shell = 6, Subshell = 7;
}
namespace connection_field {
constexpr int Server = 1, Id = 2, Name = 3, Type = 4, InputChannel = 5, OutputChannel = 6, Key7 = 7,
              Key8 = 8, Atom = 9, Shell = 10, Subshell = 11, Electron = 12, Targets = 13,
              Count = 13;
}
// The number of system lists in KV_SSSYS, one per network event.
constexpr int kSystemEventCount = 23;

// KV_ON: creates every state variable with its initial value and binds the
// handles again. A second call discards all state.
void kv_on();
// A step every KV_ON runs first, in the order added: a subsystem that holds
// something for the old state (the TCP layer's sockets and thread) lets it
// go there.
void add_kv_on_step(std::function<void()> step);

namespace detail {
// The cell of each table, bound by KV_ON. The accessors below read it on
// every step of the hot paths, so their common case is inline.
extern std::array<Cell*, static_cast<int>(Table::Count_)> g_table_cells;
ListObj& table_checked(Table t);
}  // namespace detail

// The store cell of a table, or nullptr before the first KV_ON.
inline Cell* table_cell(Table t) {
    return detail::g_table_cells[static_cast<int>(t)];
}

// The current list of a table. When it cannot be had (no KV_ON yet, or an
// application stored something that is not a list), the error goes to the
// hook and an empty scratch list stands in.
inline ListObj& table(Table t) {
    if (Cell* c = table_cell(t); c && c->declared && c->global.is_list()) [[likely]]
        return c->global.as_list();
    return detail::table_checked(t);
}
// The current value of a table variable (KV_AS, the flags, KV_VISIBLE).
Value table_value(Table t);
void set_table_value(Table t, Value v);

namespace detail {
// Reports a slot KV_SYSMEM does not have (an application shortened it).
Value missing_slot(int slot);
}  // namespace detail

// KV_SYSMEM slots, checked.
inline Value sysmem(int slot) {
    if (const Value* v = table(Table::Sysmem).get(static_cast<std::size_t>(slot))) return *v;
    detail::missing_slot(slot);
    return Value();
}
inline void set_sysmem(int slot, Value v) {
    if (Value* s = table(Table::Sysmem).get(static_cast<std::size_t>(slot)))
        *s = std::move(v);
    else
        detail::missing_slot(slot);
}

// A definition-mode flag (KV_FLAG, KV_FLAG2, KV_FLAG3) as a whole number;
// anything that is not one reads as 0.
std::int64_t flag(Table which);

// A definition operation that did nothing because of the flags: which one,
// the flag that stopped it, the flag's value then, the value that would have
// let it act, and what it defines at that value ("circuits"). The library
// itself says nothing (a program may mean it); a program that wants to tell
// its user installs a listener.
struct IgnoredDefinition {
    std::string_view operation;
    Table flag;
    std::int64_t value;
    std::int64_t wanted;
    std::string_view defines;
};
void set_ignored_definition_listener(std::function<void(const IgnoredDefinition&)> listener);
// Called by a definition operation that found no flag value to act under.
void ignored_definition(std::string_view operation, Table which, std::int64_t wanted,
                        std::string_view defines);

// A field of a record, or nullptr when the record is not a list or is too
// short: the caller decides whether that is an error or a non-match.
inline const Value* record_field(const Value& record, int field) {
    return record.is_list() ? record.as_list().get(static_cast<std::size_t>(field)) : nullptr;
}
// Whether field 1 of a record names the given server.
bool owned_by(const Value& record, std::int64_t server);

// Trace mode: KV_VISIBLE is true.
bool trace_on();
// Shows a trace screen when trace mode is on: colour "BG+/RB", a clear
// screen, the heading, two empty lines, the lines, then a key wait. An
// empty heading means a screen without a heading line.
void trace_report(std::string_view heading, std::initializer_list<std::string> lines);
// The same screen for reports of another shape: the lines exactly as given.
void trace_screen(const std::vector<std::string>& lines);

}  // namespace kv::core
