// Arrival operations with the level-4 matching rules (see arrival.hpp).
#include "kvlib/tcp/arrival.hpp"

#include <string>

#include "kvlib/core/resistances.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/lookup.hpp"

namespace kv::tcp {

namespace {

using core::Value;
namespace veto_field = core::veto_field;
namespace server_field = core::server_field;

// Used for the receiving veto name and the input channel name: the whole name must agree, with
// case and outer blanks ignored.
constexpr core::NameRule kExact{core::Match::Exact, true, true};
// Stored names are compared with their blanks, so deliver_veto trims the delivered name itself: "
// ab " becomes "ab" and finds "ABC", but not " ABC".
constexpr core::NameRule kPrefixUntrimmed{core::Match::Prefix, true, false};
constexpr matter::LocationRule kChannelLocation{matter::kPrefixNoCaseTrimmed,
                                                matter::kExactNoCaseTrimmed,
                                                matter::kExactNoCaseTrimmed, false};

// The veto at a position when it belongs to the active server.
const Value* own_veto(std::size_t pos) {
    // A position beyond the table and a veto of another server both give nullptr, so the loops
    // below simply pass over them.
    const Value* v = core::table(core::Table::Vetos).get(pos);
    return v && core::owned_by(*v, core::active_server()) ? v : nullptr;
}

bool name_is(const Value& record, int field, const Value& wanted, core::NameRule rule) {
    return matter::name_matches(core::record_field(record, field), wanted, rule);
}

// Its resistance, when positions 5 to 7 were all set.
void fire(const Value& veto) {
    // The three target names are joined to one path: C1, B1 and R1 give "Circuits\C1\B1\R1". If
    // one of them is missing or no text, nothing is called.
    std::string address = "Circuits";
    for (int f : {veto_field::TargetCircuit, veto_field::TargetBranch, veto_field::TargetResistance}) {
        const Value* part = core::record_field(veto, f);
        if (!part || !part->is_text()) return;
        address += '\\';
        address += part->as_text();
    }
    core::kv_callr(std::string_view(address));
}

}  // namespace

void arrival_signal(int kind) {
    // Handlers may define vetoes or change the receiving veto name: both are
    // read again for every position.
    for (std::size_t pos = 1; pos <= core::table(core::Table::Vetos).size(); ++pos) {
        const Value* veto = own_veto(pos);
        if (!veto) continue;
        const Value receiving = core::server(server_field::ReceivingVeto);
        if (!name_is(*veto, veto_field::Name, receiving, kExact)) continue;
        // The handler may change the veto table, and the pointer leads into it, so the veto is
        // copied before anything runs.
        const Value keep = *veto;
        // The kind is set before the resistance runs, so that the handler can read what arrived.
        // When no veto matches, the field keeps its former value.
        core::set_server(server_field::ArrivalKind, Value::integer(kind));
        fire(keep);
    }
}

void deliver_veto(std::string_view name) {
    const Value wanted = Value::text(core::trim_blanks(name));
    // An empty prefix would match every veto of the server, hence the early return.
    if (wanted.as_text().empty()) return;
    for (std::size_t pos = 1; pos <= core::table(core::Table::Vetos).size(); ++pos) {
        const Value* veto = own_veto(pos);
        if (!veto || !name_is(*veto, veto_field::Name, wanted, kPrefixUntrimmed)) continue;
        const Value keep = *veto;
        fire(keep);
    }
}

// The line goes from the server's input channel name to the channel record, and from its three
// names to a subshell. If a step finds nothing, the line is dropped without a report.
void store_data(std::string_view line) {
    const Value input = core::server(server_field::InputChannel);
    if (!input.is_text()) return;
    const std::int64_t server = core::active_server();
    const core::ListObj& channels = core::table(core::Table::Channels);
    const std::size_t pos =
        matter::find_named(channels, core::channel_field::Name, input, kExact, matter::Take::First, server);
    if (pos == 0) return;
    // The record is copied, and the three pointers below lead into the copy.
    const Value channel = channels.at(pos);
    const Value* atom = core::record_field(channel, core::channel_field::Atom);
    const Value* shell = core::record_field(channel, core::channel_field::Shell);
    const Value* subshell = core::record_field(channel, core::channel_field::Subshell);
    if (!atom || !shell || !subshell) return;
    const matter::Location at = matter::find_location(*atom, *shell, *subshell, kChannelLocation);
    if (!at.found()) return;
    // The number is drawn only after every lookup has succeeded, so a dropped line uses up none.
    const std::int64_t id = core::next_counter(server_field::Electrons);
    // The names come from the location found, not from the channel, whose atom name may be just a
    // prefix.
    core::table(core::Table::Vars)
        .append(Value::list({Value::integer(server), at.atom, at.shell, at.subshell, Value::integer(id),
                             Value::integer(core::electron_kind::DataBlock),
                             Value::text(core::kDataBlockName), Value::text(line)}));
}

}  // namespace kv::tcp
