// Channels at run time (see channels.hpp).
#include "kvlib/comm/channels.hpp"

#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/matter/events.hpp"
#include "kvlib/matter/lookup.hpp"

namespace kv::comm {

using core::Table;
namespace chf = core::channel_field;

// Opens, closes and clears channels by driving the selection and domain operations of matter.
// Opening finds the channel, selects its atom, shell and subshell, and only then loads the
// subshell. Closing and clearing take no channel name and act on what is selected or loaded at
// that moment, so a channel should be opened first.
bool kv_opch(const Value& name) {
    const core::ListObj& channels = core::table(Table::Channels);
    const std::size_t pos = matter::find_named(channels, chf::Name, name, matter::kPrefixNoCase,
                                               matter::Take::First, core::active_server());
    if (pos == 0) return false;
    const Value channel = channels.at(pos);
    for (int which = 1; which <= 3; ++which) {
        // Relies on the three location fields being numbered consecutively from Atom.
        const Value* location = core::record_field(channel, chf::Atom + which - 1);
        matter::kv_select(Value::integer(which), location ? *location : Value());
    }
    matter::kv_loadsubshell();
    return true;
}

void kv_closech() {
    matter::kv_uploadsubshell();
}

void kv_clearch() {
    matter::kv_daae();
}

void register_channel_routines() {
    using core::arg;
    using core::Args;
    using core::register_command;
    using core::register_routine;
    register_routine("KV_OPCH", [](Args a) { return Value::logical(kv_opch(arg(a, 0))); });
    register_command("KV_CLOSECH", kv_closech);
    register_command("KV_CLEARCH", kv_clearch);
}

}  // namespace kv::comm
