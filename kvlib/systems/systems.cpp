// Systems: the system lists, the raising of network events and the systems
// step (see systems.hpp).
#include "kvlib/systems/systems.hpp"

#include <string>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/systems/networks.hpp"
#include "kvlib/systems/subcodes.hpp"

namespace kv::systems {

using core::ListObj;
using core::Table;
namespace slot = core::slot;

// The order is fixed by the event numbers, because file_handlers takes entry n - 1 for event n:
// "Veto_request" at index 20 belongs to event 21, the first veto event. Moving an entry files its
// handler under another event.
const std::array<std::string_view, 23> kHandlerAddresses = {
    "Circuits\\networks_data_events\\Atoms_Events\\atom_open",
    "Circuits\\networks_data_events\\Atoms_Events\\atom_close",
    "Circuits\\networks_data_events\\Shells_Events\\shell_open",
    "Circuits\\networks_data_events\\Shells_Events\\shell_close",
    "Circuits\\networks_data_events\\SubShells_Events\\subshell_open",
    "Circuits\\networks_data_events\\SubShells_Events\\subshell_close",
    "Circuits\\networks_data_events\\SubShells_Events\\electron_add",
    "Circuits\\networks_data_events\\SubShells_Events\\electron_delete",
    "Circuits\\networks_data_events\\SubShells_Events\\electron_read",
    "Circuits\\networks_data_events\\SubShells_Events\\electron_change",
    "Circuits\\networks_data_events\\Vessels_Events\\vessel_open",
    "Circuits\\networks_data_events\\Vessels_Events\\vessel_close",
    "Circuits\\networks_data_events\\Reactions_Events\\Reaction_open",
    "Circuits\\networks_data_events\\Reactions_Events\\Reaction_close",
    "Circuits\\networks_Code_events\\Circuit_Events\\Circuit_Start",
    "Circuits\\networks_Code_events\\Circuit_Events\\Circuit_end",
    "Circuits\\networks_Code_events\\Branch_Events\\Branch_Start",
    "Circuits\\networks_Code_events\\Branch_Events\\Branch_end",
    "Circuits\\networks_Code_events\\Resistances_Events\\Resistance_Start",
    "Circuits\\networks_Code_events\\Resistances_Events\\Resistance_end",
    "Circuits\\networks_veto_events\\Veto_Events\\Veto_request",
    "Circuits\\networks_veto_events\\Veto_Events\\Veto_accepted",
    "Circuits\\networks_veto_events\\Veto_Events\\Veto_refused",
};

namespace {

// The system list of an event, or nullptr after reporting a number that
// names none (with the hook's value in *hook_result).
ListObj* event_list(const char* operation, const Value& event, Value* hook_result = nullptr) {
    std::int64_t n = 0;
    if (event.whole_number(n) && n >= 1 && n <= core::kSystemEventCount) {
        Value* list = core::table(Table::Sssys).get(static_cast<std::size_t>(n));
        if (list && list->is_list()) return &list->as_list();
    }
    Value result =
        core::raise_error(core::gencode::Bound, subcode::EventOutside, "Bound error",
                          std::string(operation) + ": the event number " + core::show_value(event) +
                              " names no system list (events are 1-23)",
                          "KVLIB");
    if (hook_result) *hook_result = result;
    return nullptr;
}

bool texts_or_report(const char* operation, const Value& address, const Value& network) {
    for (const Value* v : {&address, &network}) {
        if (v->is_text()) continue;
        core::raise_error(core::gencode::Argument, subcode::NotText, "Argument error",
                          std::string(operation) +
                              " expects texts for the handler address and "
                              "the network name, not " +
                              core::show_value(*v),
                          "KVLIB");
        return false;
    }
    return true;
}

// A text as network names are compared: trimmed and upper-cased.
constexpr core::NameRule kSameNetwork{core::Match::Exact, true, true};
// KV_SYSDEL's tests: a prefix as stored.
constexpr core::NameRule kStoredPrefix{core::Match::Prefix, false, false};

// A missing type, or one given as text, equals nothing; the entry then stays in the list.
bool same_number(const Value* stored, const Value& wanted) {
    return stored && stored->is_number() && wanted.is_number() &&
           stored->as_number() == wanted.as_number();
}

// All three tests must hold. Because the address is a prefix, "Circuits\networks_veto" covers the
// handlers of all three veto events, though each call of kv_sysdel works on the list of one event
// only.
bool entry_matches(const Value& entry, const Value& address, const Value& type,
                   const Value& network) {
    const Value* a = core::record_field(entry, entry_field::Handler);
    const Value* n = core::record_field(entry, entry_field::Network);
    return a && a->is_text() && n && n->is_text() &&
           core::names_match(a->as_text(), address.as_text(), kStoredPrefix) &&
           same_number(core::record_field(entry, entry_field::Type), type) &&
           core::names_match(n->as_text(), network.as_text(), kStoredPrefix);
}

// Type and network are read once, so every entry of the range carries the same pair; kv_sysadd
// adds the server's position. The current network must be set before this runs, since a later
// change does not reach entries already filed.
void file_handlers(int first, int last) {
    const Value type = Value::integer(kv_sertype());
    const Value network = core::sysmem(slot::CurrentNetwork);
    for (int n = first; n <= last; ++n)
        kv_sysadd(Value::integer(n), Value::text(kHandlerAddresses[n - 1]), type, network);
}

// The start functions of a network server, in slot order. Each slot is
// emptied before its function runs, so that a network server the function
// fires cannot call it again.
void run_start_functions() {
    for (int s : {slot::DataStartFunction, slot::CodeStartFunction, slot::VetoStartFunction,
                  slot::FourthStartFunction}) {
        // Each slot is read only when the loop reaches it, so a start function may still set a
        // later slot and have that function run in this same pass.
        const Value name = core::sysmem(s);
        if (!name.is_text() || core::trim_blanks(name.as_text()).empty()) continue;
        core::set_sysmem(s, Value::text(""));
        // Declared inside the loop, it ends with each round, so the next function starts again
        // from the network server.
        core::ServerSwitch keep;  // whatever the function does to KV_AS
        core::call_named(core::trim_blanks(name.as_text()), {});
    }
}

}  // namespace

// The switch is looked at by kv_sysrun alone: handlers can be filed and removed while it is off.
void kv_syson() {
    core::set_sysmem(slot::SystemsSwitch, Value::logical(true));
}
void kv_sysoff() {
    core::set_sysmem(slot::SystemsSwitch, Value::logical(false));
}
bool kv_sysstatus() {
    return core::sysmem(slot::SystemsSwitch).is_true();
}
void kv_sfon() {
    core::set_sysmem(slot::SystemAnswer, Value::logical(true));
}
// A handler calls this to answer false. kv_sysrun reads the flag after the handler returns and
// then turns it on again for the next one.
void kv_sfoff() {
    core::set_sysmem(slot::SystemAnswer, Value::logical(false));
}

// The active server's position is stored with the entry, and kv_sysrun later switches to it to run
// the handler. Entries are not compared with those already there, so filing the same handler twice
// gives two entries and two runs.
void kv_sysadd(const Value& event, const Value& address, const Value& type, const Value& network) {
    if (ListObj* list = event_list("KV_SYSADD", event))
        list->append(Value::list({address, type, network, Value::integer(core::active_server())}));
}

void kv_sysdel(const Value& event, const Value& address, const Value& type, const Value& network) {
    ListObj* list = event_list("KV_SYSDEL", event);
    if (!list || !texts_or_report("KV_SYSDEL", address, network)) return;
    const std::size_t before = list->size();
    // Entries are erased from the items directly, so the write is noted by hand below, and only
    // when the list became shorter.
    std::erase_if(list->items,
                  [&](const Value& e) { return entry_matches(e, address, type, network); });
    if (list->size() != before) core::note_write(*list);
}

Value kv_sysrun(const Value& event) {
    Value hook_result;
    // The number is tested before the switch, so a wrong event number reaches the error hook even
    // while the systems are off.
    if (!event_list("KV_SYSRUN", event, &hook_result)) return hook_result;
    // The answer is true when the systems are off or when no handler is filed under the raiser's
    // network.
    Value answer = Value::logical(true);
    if (!kv_sysstatus()) return answer;
    // The network is looked up once, before any handler runs, so a handler that founds or joins
    // networks does not change which entries match. own_name only views the text in own, which
    // must therefore live as long as the loop.
    const Value own = kv_getnetname();
    const std::string_view own_name = own.is_text() ? own.as_text() : std::string_view();
    // Handlers may file or remove entries: the list and its length are read
    // afresh at every position.
    for (std::size_t pos = 1;; ++pos) {
        ListObj* list = event_list("KV_SYSRUN", event);
        if (!list || pos > list->size()) break;
        // A copy, since the handler may remove this very entry while it runs; the three field
        // pointers below lead into the copy.
        const Value entry = list->at(pos);
        const Value* network = core::record_field(entry, entry_field::Network);
        const Value* server = core::record_field(entry, entry_field::Server);
        const Value* handler = core::record_field(entry, entry_field::Handler);
        if (!network || !network->is_text() || !server || !handler ||
            !core::names_match(network->as_text(), own_name, kSameNetwork))
            continue;
        {
            // The block closes the switch before the answer is taken, so the raiser is the active
            // server again when the next entry is looked at.
            core::ServerSwitch in_filer(*server);
            core::kv_callr(*handler);
        }
        // Each handler overwrites the answer of the one before. If the second of three handlers
        // calls KV_SFOFF and the third leaves the flag alone, the result is true, because kv_sfon
        // resets the flag in between.
        answer = core::sysmem(slot::SystemAnswer);
        kv_sfon();
    }
    return answer;
}

// Only the name is stored here. It is called by the systems step of the next network server, and
// setting the slot again before that replaces the earlier name.
void kv_setds(const Value& name) {
    core::set_sysmem(slot::DataStartFunction, name);
}
void kv_setcs(const Value& name) {
    core::set_sysmem(slot::CodeStartFunction, name);
}
void kv_setvs(const Value& name) {
    core::set_sysmem(slot::VetoStartFunction, name);
}
void kv_setss(const Value& name) {
    core::set_sysmem(slot::FourthStartFunction, name);
}

void kv_srdata() {
    file_handlers(kFirstDataEvent, kLastDataEvent);
}
void kv_srcode() {
    file_handlers(kFirstCodeEvent, kLastCodeEvent);
}
void kv_srveto() {
    file_handlers(kFirstVetoEvent, kLastVetoEvent);
}

// The result tells the firing loop whether the server's circuits run. Role servers give false:
// they only file handlers, which run later when an event is raised.
bool kv_syswork() {
    using namespace server_type;
    const std::int64_t t = kv_sertype();
    switch (t) {
        case Procedure:
        case Class:
        case Slave:
        // These four types join the current network under their own type number. Without a current
        // network kv_saser does nothing, and the server still fires.
        case Master: kv_saser(kv_sername(), Value::integer(t), kv_sereigen()); return true;
        case Network:
            // The network is founded first, so the start functions already find it as the current
            // network, and servers they fire can join it or file under it.
            kv_snewnet();
            run_start_functions();
            return true;
        case Data:
        case SuperData: kv_srdata(); return false;
        case Code:
        case SuperCode: kv_srcode(); return false;
        case Veto:
        case SuperVeto: kv_srveto(); return false;
        case Korvel:
            // This type files under all 23 events: 14 for data, 6 for code and 3 for veto.
            kv_srdata();
            kv_srcode();
            kv_srveto();
            return false;
        // A connection server (type 6) and a type text outside the table (0) need no work here and
        // fire as usual.
        default: return true;
    }
}

void register_systems_routines() {
    core::register_command("KV_SYSON", kv_syson);
    core::register_command("KV_SYSOFF", kv_sysoff);
    core::register_query("KV_SYSSTATUS", [] { return Value::logical(kv_sysstatus()); });
    core::register_command("KV_SFON", kv_sfon);
    core::register_command("KV_SFOFF", kv_sfoff);
    core::register_command("KV_SYSADD", kv_sysadd);
    core::register_command("KV_SYSDEL", kv_sysdel);
    core::register_query("KV_SYSRUN", kv_sysrun);
    core::register_command("KV_SETDS", kv_setds);
    core::register_command("KV_SETCS", kv_setcs);
    core::register_command("KV_SETVS", kv_setvs);
    core::register_command("KV_SETSS", kv_setss);
    core::register_command("KV_SRDATA", kv_srdata);
    core::register_command("KV_SRCODE", kv_srcode);
    core::register_command("KV_SRVETO", kv_srveto);
    core::register_query("KV_SYSWORK", [] { return Value::logical(kv_syswork()); });
    // The network routines are registered from here too, so one call makes both sets known.
    register_network_routines();
}

}  // namespace kv::systems
