// Arrival at a receiving server (see arrival.hpp).
#include "kvlib/comm/arrival.hpp"

#include <string>
#include <vector>

#include "kvlib/core/resistances.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/electron_index.hpp"
#include "kvlib/matter/layout.hpp"
#include "kvlib/matter/lookup.hpp"

namespace kv::comm {

using core::Match;
using core::NameRule;
using core::Table;
namespace sf = core::server_field;
namespace vf = core::veto_field;
namespace chf = core::channel_field;

namespace {

// Carries out an arrival on the active server: names are matched by the rules of the medium, then
// resistances are called or the text is stored as an electron. rules picks the row for the medium,
// matching_vetoes copies the fitting veto records, and call_veto turns each into an address and
// calls it between the fence's two hooks. signal_arrival leaves the arrival kind in a server field
// before a resistance runs, because that resistance asks for it through the KV_RT queries
// registered at the end.
enum class Take { Last, Every };

// The matching table: how each lookup of an arrival compares names, per
// medium. Letter case never counts. "Untrimmed" prefixes compare the stored
// name as it is with the wanted text as it is.
struct Rules {
    NameRule receiving;  // receiving veto name against the server's vetoes
    Take receiving_take;
    NameRule named;       // delivered veto name against the server's vetoes
    bool trim_delivered;  // the delivered name is trimmed first
    Take named_take;
    NameRule channel;               // input channel name against the server's channels
    matter::LocationRule location;  // the channel's atom, shell and subshell
};

// Blanks count here: "ask" selects a veto named "AskMore", while " ask" does not.
constexpr NameRule kPrefix{Match::Prefix, true, false};
constexpr NameRule kExact{Match::Exact, true, true};

// The values follow the field order of Rules. Several neighbours share a type, so two swapped
// entries would still compile and silently change the matching.
constexpr Rules kLocalRules{
    kPrefix, Take::Last, kPrefix, false, Take::Last, kPrefix, matter::kSelectedPrefixLocation};
constexpr Rules kTableRules{
    kExact, Take::Every, kPrefix, true, Take::Last, kPrefix, matter::kSelectedPrefixLocation};
// Unlike the table medium, a delivered name calls every veto it fits, and the channel must match
// in full. Within the location only the atom may be a prefix.
constexpr Rules kTcpRules{kExact,
                          Take::Every,
                          kPrefix,
                          true,
                          Take::Every,
                          kExact,
                          {matter::kPrefixNoCaseTrimmed, matter::kExactNoCaseTrimmed,
                           matter::kExactNoCaseTrimmed, false}};

const Rules& rules(Medium m) {
    switch (m) {
        case Medium::Local: return kLocalRules;
        case Medium::Table: return kTableRules;
        case Medium::Tcp: return kTcpRules;
    }
    // Reached only when m holds none of the three values above.
    return kLocalRules;
}

// The active server's vetoes whose name matches, in table order; only the
// last one when take is Last. Copies: the resistances called afterwards may
// define more vetoes.
std::vector<Value> matching_vetoes(const Value& wanted, NameRule rule, Take take) {
    std::vector<Value> found;
    // A setting that holds no text, such as a receiving veto never set, selects nothing.
    if (!wanted.is_text()) return found;
    const std::int64_t as = core::active_server();
    for (const Value& veto : core::table(Table::Vetos).items) {
        if (!core::owned_by(veto, as) ||
            !matter::name_matches(core::record_field(veto, vf::Name), wanted, rule))
            continue;
        // Emptying the list at each match leaves the last one standing. With vetoes "Ask" and
        // "AskMore" and the wanted prefix "ask", Last gives "AskMore" alone and Every gives both.
        if (take == Take::Last) found.clear();
        found.push_back(veto);
    }
    return found;
}

void call_veto(const Value& veto, const CallFence* fence) {
    const std::string address = veto_address(veto);
    // Leaves before the first hook, so a veto without a full address runs neither of them.
    if (address.empty()) return;
    if (fence && fence->before) fence->before();
    core::kv_callr(std::string_view(address));
    if (fence && fence->after) fence->after();
}

}  // namespace

// Circuit "Sales", branch "Ask" and resistance "Run" give "Circuits\Sales\Ask\Run". One absent or
// nil part empties the whole address, which call_veto takes as nothing to call.
std::string veto_address(const Value& veto) {
    std::string address = "Circuits";
    for (int f : {vf::TargetCircuit, vf::TargetBranch, vf::TargetResistance}) {
        const Value* name = core::record_field(veto, f);
        if (!name || name->is_nil()) return "";
        address += '\\';
        address += name->is_text() ? std::string(name->as_text()) : core::trace_text(*name);
    }
    return address;
}

void signal_arrival(Medium m, int kind, const Value& veto_name, const CallFence* fence) {
    const Rules& r = rules(m);
    // Selected before any resistance runs, so one that changes the receiving veto affects later
    // arrivals, not the rest of this round.
    const std::vector<Value> vetoes =
        matching_vetoes(core::server(sf::ReceivingVeto), r.receiving, r.receiving_take);
    if (m == Medium::Local) {
        core::set_server(sf::ArrivalKind, Value::integer(kind));
        // Written only for a veto: after a request or data, KV_RVNAME still answers the earlier
        // name.
        if (kind == arrival_kind::Veto) core::set_server(sf::ArrivedVeto, veto_name);
        for (const Value& veto : vetoes) call_veto(veto, fence);
        return;
    }
    for (const Value& veto : vetoes) {
        // Set anew in each round, since the resistance called before may have left another kind
        // behind, for instance through an arrival of its own.
        core::set_server(sf::ArrivalKind, Value::integer(kind));
        call_veto(veto, fence);
    }
}

void deliver_veto(Medium m, const Value& veto_name, const CallFence* fence) {
    const Rules& r = rules(m);
    // Works on a copy that can be trimmed, because the prefix rule itself counts blanks: " ask "
    // has to become "ask" to select "AskMore".
    Value wanted = veto_name;
    if (r.trim_delivered && wanted.is_text()) {
        // A name of blanks is a prefix of every veto's name: it selects none.
        wanted = Value::text(core::trim_blanks(wanted.as_text()));
        if (wanted.as_text().empty()) return;
    }
    for (const Value& veto : matching_vetoes(wanted, r.named, r.named_take)) call_veto(veto, fence);
}

void store_data(Medium m, const Value& text) {
    const Rules& r = rules(m);
    const std::int64_t as = core::active_server();
    const core::ListObj& channels = core::table(Table::Channels);
    const std::size_t pos = matter::find_named(channels, chf::Name, core::server(sf::InputChannel),
                                               r.channel, matter::Take::First, as);
    // Positions count from 1, so 0 means that no channel was found.
    if (pos == 0) return;
    const Value& channel = channels.at(pos);
    auto field = [&](int f) {
        const Value* v = core::record_field(channel, f);
        return v ? *v : Value();
    };
    const matter::Location loc = matter::find_location(field(chf::Atom), field(chf::Shell),
                                                       field(chf::Subshell), r.location);
    if (!loc.found()) return;
    // The number is drawn only once the location is known, so data that cannot be placed uses none
    // up.
    const Value id = Value::integer(core::next_counter(sf::Electrons));
    // The atom, shell and subshell come from the location found, not from the channel's fields,
    // which may be mere prefixes of the real names.
    matter::append_electron(Value::list({Value::integer(as), loc.atom, loc.shell, loc.subshell, id,
                                         Value::integer(core::electron_kind::DataBlock),
                                         Value::text(core::kDataBlockName), text}));
}

void register_arrival_routines() {
    using core::arg;
    using core::Args;
    using core::register_routine;
    auto setting = [](const char* name, int field) {
        // field is captured by value because the routine is called long after this helper has
        // returned.
        register_routine(name, [field](Args a) {
            core::set_server(field, arg(a, 0));
            return Value();
        });
    };
    auto kind_is = [](const char* name, int kind) {
        register_routine(name, [kind](Args) {
            std::int64_t k = 0;
            // The order of the two tests matters: whole_number fills k, and a field that holds no
            // whole number answers false.
            return Value::logical(core::server(sf::ArrivalKind).whole_number(k) && k == kind);
        });
    };
    // These slots are filled by kv_cconnect from the connecting server, so in a local connect the
    // receiver reads the sender's data here.
    auto peer = [](const char* name, int slot) {
        register_routine(name, [slot](Args) { return core::sysmem(slot); });
    };
    setting("KV_RECVETO", sf::ReceivingVeto);
    setting("KV_SENVETO", sf::SendingVeto);
    setting("KV_SICH", sf::InputChannel);
    kind_is("KV_RTCON", arrival_kind::Request);
    kind_is("KV_RTSD", arrival_kind::Data);
    kind_is("KV_RTSV", arrival_kind::Veto);
    register_routine("KV_RVNAME", [](Args) { return core::server(sf::ArrivedVeto); });
    peer("KV_GSSNAME", core::slot::PeerName);
    peer("KV_GSSTYPE", core::slot::PeerType);
    peer("KV_GSSEV", core::slot::PeerEigenvalue);
    register_routine("KV_GVDEC", [](Args) { return Value(); });
}

}  // namespace kv::comm
