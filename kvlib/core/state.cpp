// KV_ON and checked access to the runtime's tables (see state.hpp).
#include "kvlib/core/state.hpp"

#include <array>
#include <functional>

#include "kvlib/core/console.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/subcodes.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {

namespace {

constexpr std::array<std::string_view, static_cast<int>(Table::Count_)> kNames = {
    "KV_VISIBLE",     "KV_SERVERS",   "KV_AS",          "KV_FLAG",      "KV_FLAG2",    "KV_FLAG3",
    "KV_RESISTANCES", "KV_ATOMS",     "KV_SHELLS",      "KV_SUBSHELLS", "KV_VARS",     "KV_VESSELS",
    "KV_VSATOMS",     "KV_REACTIONS", "KV_RITEMS",      "KV_CIRCUITS",  "KV_BRANCHES", "KV_RES",
    "KV_VETOS",       "KV_CHANNELS",  "KV_CONNECTIONS", "KV_SYSMEM",    "KV_SSSYS",    "KV_NETS",
    "KV_VDFSA",       "KV_AREAS",     "KV_IDLE",        "KV_CLASSES",   "KV_OBJECTS",  "KV_SAP",
    "KV_ESRES",       "KV_ESGOAL",    "KV_ESSTEP",
};

// One list serves every failed access. It is emptied on each call, so what a caller wrote into it
// after one error is not seen after the next; a reference kept from an earlier call is emptied
// too.
ListObj& scratch_list() {
    static Value scratch = Value::list();
    scratch.as_list().items.clear();
    return scratch.as_list();
}

// The kind of the initial value matters as much as the value, since readers expect a list, text or
// logical in these slots. A slot without a case here starts as the number 0.
Value sysmem_initial(int s) {
    switch (s) {
        case slot::Domain:
        case slot::VdfFields:
        case slot::ConnectionServers:
        case slot::ConnectionNumbers:
        case slot::VesselAtoms:
        case slot::ReactionVessels:
        case slot::ReactionAtoms:
        case slot::ReactionShells:
        case slot::ReactionSubshells: return Value::list();
        case slot::NextArea:
        case slot::SharingLevel: return Value::integer(1);
        case slot::PeerName:
        case slot::PeerType:
        case slot::PeerEigenvalue:
        case slot::SharedPath:
        case slot::CurrentNetwork:
        case slot::DataStartFunction:
        case slot::CodeStartFunction:
        case slot::VetoStartFunction:
        case slot::FourthStartFunction:
        case slot::SavedAlias:
        case slot::SharedTableAlias:
        case slot::VdfName: return Value::text("");
        case slot::SystemsSwitch:
        case slot::SharedTableOpen:
        case slot::RequestProcessing:
        case slot::Layer3Mode:
        case slot::Layer3Link: return Value::logical(false);
        case slot::SystemAnswer: return Value::logical(true);
        default: return Value::integer(0);
    }
}

Cell* bound(Table t) {
    Cell* c = detail::g_table_cells[static_cast<int>(t)];
    if (!c || !c->declared) {
        // The usual cause is a program that has not called KV_ON yet: say so.
        raise_error(gencode::NoVariable, subcode::NoTable, "Variable does not exist",
                    std::string(table_name(t)) + " (KV_ON has not been called)", "KVLIB");
        return nullptr;
    }
    return c;
}

}  // namespace

std::string_view table_name(Table t) {
    return kNames[static_cast<int>(t)];
}

// The list lives inside the function so that it exists on first use, even when a step is added
// during static initialisation.
std::vector<std::function<void()>>& kv_on_steps() {
    static std::vector<std::function<void()>> steps;
    return steps;
}

void add_kv_on_step(std::function<void()> step) {
    kv_on_steps().push_back(std::move(step));
}

// The added steps run before any table is replaced, so they still find the old state. After them
// each table gets a fresh value, whatever it held before.
void kv_on() {
    for (const auto& step : kv_on_steps()) step();
    auto make = [](Table t, Value v) {
        // The address can be kept because the store holds each cell in its own heap allocation and
        // does not erase it.
        Cell& c = declare_global(table_name(t));
        c.global = std::move(v);
        detail::g_table_cells[static_cast<int>(t)] = &c;
    };
    make(Table::Visible, Value::logical(false));
    make(Table::Servers, Value::list());
    make(Table::As, Value::integer(0));
    make(Table::Flag, Value::integer(0));
    make(Table::Flag2, Value::integer(0));
    make(Table::Flag3, Value::integer(0));
    // Walks the enum, so a table inserted between these two becomes an empty list without further
    // code. One that must start as something else has to stand outside the range.
    for (Table t = Table::Resistances; t <= Table::Connections;
         t = static_cast<Table>(static_cast<int>(t) + 1))
        make(t, Value::list());

    // Slots count from 1 and are appended in order, so slot s lands at position s of the list.
    std::vector<Value> slots;
    slots.reserve(slot::Count);
    for (int s = 1; s <= slot::Count; ++s) slots.push_back(sysmem_initial(s));
    make(Table::Sysmem, Value::list(std::move(slots)));

    std::vector<Value> systems;
    for (int i = 0; i < kSystemEventCount; ++i) systems.push_back(Value::list());
    make(Table::Sssys, Value::list(std::move(systems)));

    make(Table::Nets, Value::list());
    for (Table t = Table::Vdfsa; t <= Table::EsStep;
         t = static_cast<Table>(static_cast<int>(t) + 1))
        make(t, Value::list());
}

namespace detail {
// Zero-initialised, which gives the null handles that the accessors test for before the first
// KV_ON.
std::array<Cell*, static_cast<int>(Table::Count_)> g_table_cells{};
}  // namespace detail

// The slow path of table(): it repeats the tests to tell an unbound table from one that holds
// another kind of value, and names that kind in the error.
ListObj& detail::table_checked(Table t) {
    Cell* c = bound(t);
    if (!c) return scratch_list();
    if (!c->global.is_list()) {
        raise_error(gencode::Argument, subcode::TableNotList, "Argument error",
                    std::string(table_name(t)) + " holds a " +
                        std::string(kind_name(c->global.kind())) + ", not a list",
                    "KVLIB");
        return scratch_list();
    }
    return c->global.as_list();
}

Value table_value(Table t) {
    Cell* c = bound(t);
    return c ? c->global : Value();
}

// When the table is not bound, the value is dropped after the error.
void set_table_value(Table t, Value v) {
    if (Cell* c = bound(t)) c->global = std::move(v);
}

// With KV_SYSMEM cut to 40 entries, asking for slot 42 reports "KV_SYSMEM slot 42 of 40".
Value detail::missing_slot(int s) {
    return raise_error(gencode::Bound, subcode::ShortRecord, "Bound error",
                       "KV_SYSMEM slot " + std::to_string(s) + " of " +
                           std::to_string(table(Table::Sysmem).size()),
                       "KVLIB");
}

std::int64_t flag(Table which) {
    std::int64_t f = 0;
    if (!table_value(which).whole_number(f)) return 0;
    return f;
}

namespace {
std::function<void(const IgnoredDefinition&)>& ignored_definition_listener() {
    static std::function<void(const IgnoredDefinition&)> listener;
    return listener;
}
}  // namespace

void set_ignored_definition_listener(std::function<void(const IgnoredDefinition&)> listener) {
    ignored_definition_listener() = std::move(listener);
}

// The flag is read only when a listener is installed. The texts are passed as views, so a listener
// that keeps them must copy them.
void ignored_definition(std::string_view operation, Table which, std::int64_t wanted,
                        std::string_view defines) {
    if (const auto& listener = ignored_definition_listener())
        listener(IgnoredDefinition{operation, which, flag(which), wanted, defines});
}

// A record that is too short, or whose first field is no whole number, counts as not owned and
// raises no error. s is compared only once whole_number has set it.
bool owned_by(const Value& record, std::int64_t server) {
    const Value* f = record_field(record, 1);
    std::int64_t s;
    return f && f->whole_number(s) && s == server;
}

// Reads the cell without bound(), so asking before KV_ON answers false instead of raising an
// error.
bool trace_on() {
    Cell* c = table_cell(Table::Visible);
    return c && c->declared && c->global.is_true();
}

// A heading "H" and one line "a" give four lines: "H", two empty ones and "a". The early return
// avoids building them when tracing is off.
void trace_report(std::string_view heading, std::initializer_list<std::string> lines) {
    if (!trace_on()) return;
    std::vector<std::string> screen;
    if (!heading.empty()) screen.emplace_back(heading);
    screen.emplace_back();
    screen.emplace_back();
    screen.insert(screen.end(), lines.begin(), lines.end());
    trace_screen(screen);
}

void trace_screen(const std::vector<std::string>& lines) {
    if (!trace_on()) return;
    Console& con = console();
    con.set_colour("BG+/RB");
    con.clear();
    for (const std::string& l : lines) con.report_line(l);
    con.wait_key();
    // A stop asked for during the wait (Ctrl-C in a session) ended it; the
    // statement stops here, as after an interrupted SLEEPMS.
    if (interrupt_requested()) take_interrupt("a key wait");
}

}  // namespace kv::core
