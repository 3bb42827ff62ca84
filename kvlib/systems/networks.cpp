// Server types and networks (see networks.hpp).
#include "kvlib/systems/networks.hpp"

#include <string>

#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"

namespace kv::systems {

using core::ListObj;
namespace server_field = core::server_field;
using core::Table;

namespace {

// With both flags set, letter case and outer blanks do not count: " data " equals "DATA".
constexpr core::NameRule kSameName{core::Match::Exact, true, true};

// A name as the network table keeps it: trimmed and upper-cased. A name that
// is no text is taken in its text form, as the trace lines show it.
std::string folded(const Value& name) {
    return core::upper_ascii(core::trim_blanks(core::trace_text(name)));
}

// A missing field or one that holds no text counts as no match, so callers may pass the result of
// record_field unchecked.
bool same_name(const Value* stored, std::string_view wanted) {
    return stored && stored->is_text() && core::names_match(stored->as_text(), wanted, kSameName);
}

// The first network record that lists `server_name` as a member, or nullptr.
const Value* own_network(std::string_view server_name) {
    // Networks are searched in the order they were founded, so a server listed in several belongs
    // to the earliest. The pointer returned leads into the table itself: use it before anything is
    // appended there.
    for (const Value& net : core::table(Table::Nets).items) {
        const Value* members = core::record_field(net, net_field::Members);
        if (!members || !members->is_list()) continue;
        for (const Value& member : members->as_list().items)
            if (same_name(core::record_field(member, member_field::Name), server_name)) return &net;
    }
    return nullptr;
}

}  // namespace

std::int64_t type_number(const Value& type_text) {
    if (!type_text.is_text()) return server_type::Other;
    // The position counts from 0 and the type numbers from 1: "DATA" stands at index 6 and gives
    // 7, which is server_type::Data. Table and constants must keep the same order.
    for (std::size_t i = 0; i < kServerTypes.size(); ++i)
        if (core::names_match(type_text.as_text(), kServerTypes[i], kSameName))
            return static_cast<std::int64_t>(i + 1);
    return server_type::Other;
}

Value kv_sername() {
    return Value::text(folded(core::server(server_field::Name)));
}

std::int64_t kv_sertype() {
    return type_number(core::server(server_field::Type));
}

Value kv_sereigen() {
    return core::server(server_field::Eigenvalue);
}

void kv_snewnet() {
    const Value name = kv_sername();
    const Value eigenvalue = kv_sereigen();
    // The founder has the same three fields as a member added by kv_saser, but its type is fixed
    // at 5, whatever the server's type text says.
    const Value founder = Value::list({name, Value::integer(server_type::Network), eigenvalue});
    core::table(Table::Nets)
        .append(
            Value::list({name, core::sysmem(core::slot::NewNetworkType), Value::list({founder})}));
    // From here on kv_saser adds its members to this name, and role servers file their handlers
    // under it.
    core::set_sysmem(core::slot::CurrentNetwork, name);
}

void kv_saser(const Value& name, const Value& type, const Value& eigenvalue) {
    const Value current = core::sysmem(core::slot::CurrentNetwork);
    if (!current.is_text() || core::trim_blanks(current.as_text()).empty()) return;
    // The loop does not stop at the first match: when "N1" was founded twice, the new member joins
    // both records.
    for (const Value& net : core::table(Table::Nets).items) {
        if (!same_name(core::record_field(net, net_field::Name), current.as_text())) continue;
        const Value* members = core::record_field(net, net_field::Members);
        if (members && members->is_list())
            members->as_list().append(Value::list({name, type, eigenvalue}));
    }
}

Value kv_getnetname() {
    // The temporary value lives until the end of this statement, so its text stays valid while
    // own_network compares it.
    const Value* net = own_network(kv_sername().as_text());
    const Value* name = net ? core::record_field(*net, net_field::Name) : nullptr;
    return name ? *name : Value::text("");
}

Value kv_getnettype() {
    const Value* net = own_network(kv_sername().as_text());
    const Value* type = net ? core::record_field(*net, net_field::Type) : nullptr;
    return type ? *type : Value();
}

void register_network_routines() {
    core::register_query("KV_SERNAME", kv_sername);
    core::register_query("KV_SERTYPE", [] { return Value::integer(kv_sertype()); });
    core::register_query("KV_SEREIGEN", kv_sereigen);
    core::register_command("KV_SNEWNET", kv_snewnet);
    core::register_command("KV_SASER", kv_saser);
    core::register_query("KV_GETNETNAME", kv_getnetname);
    core::register_query("KV_GETNETTYPE", kv_getnettype);
}

}  // namespace kv::systems
