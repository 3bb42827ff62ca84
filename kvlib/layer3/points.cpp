// Socket address points and binding at them (see points.hpp).
#include "kvlib/layer3/points.hpp"

#include "kvlib/core/eval.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/layer3/gateway.hpp"
#include "kvlib/tcp/script_layer.hpp"

namespace kv::layer3 {

using core::Value;

namespace {

// Under this rule "alpha " finds a point stored as "ALPHA", while "ALPHA1" does not.
constexpr core::NameRule kPointName{core::Match::Exact, true, true};

// A missing field gives an empty text instead of failing, and a port stored as a number is turned
// into text.
std::string text_at(const Value& record, int field) {
    const Value* v = core::record_field(record, field);
    return v ? core::trace_text(*v) : std::string();
}

// A sharing level that is not a whole number counts as not being level 4.
bool level_4() {
    std::int64_t l = 0;
    return core::sysmem(core::slot::SharingLevel).whole_number(l) && l == 4;
}

}  // namespace

void kv_dsap(const Value& name, const Value& address, const Value& port) {
    // Nothing is checked here; a record whose name is not a text stays in the table, and
    // points_named passes over it.
    core::table(core::Table::Sap).append(Value::list({name, address, port}));
}

std::vector<Point> points_named(const Value& name) {
    std::vector<Point> found;
    if (!name.is_text()) return found;
    const core::ListObj& points = core::table(core::Table::Sap);
    for (std::size_t pos = 1; pos <= points.size(); ++pos) {
        const Value& p = points.at(pos);
        const Value* stored = core::record_field(p, sap_field::ServerName);
        if (!stored || !stored->is_text() ||
            !core::names_match(stored->as_text(), name.as_text(), kPointName))
            continue;
        found.push_back({std::string(stored->as_text()), text_at(p, sap_field::Address),
                         text_at(p, sap_field::Port)});
    }
    return found;
}

Value kv_startbind() {
    if (!level_4()) {
        // layer3_bind tests the mode flag itself, so with layer 3 off this does nothing.
        layer3_bind();
        return Value();
    }
    const std::vector<Point> own = points_named(Value::text(tcp::active_identity().name));
    if (own.empty()) return Value();
    // Only the first own point is bound, even if the server has several.
    Value port = Value::text(own.front().port);
    return core::call_named("KV_VSL4BIND", std::span<const Value>(&port, 1));
}

void connect_to_points(const std::vector<Value>& servers) {
    // Called once, before the loops: two servers with two points and one point make three connects
    // in a single group.
    tcp::begin_connect_group();
    for (const Value& name : servers)
        for (const Point& p : points_named(name)) {
            const Value args[] = {Value::text(p.address), Value::text(p.port)};
            core::call_if_registered("KV_VSL4CONNECT", args);
        }
}

void register_point_routines() {
    using core::arg;
    core::register_routine("KV_DSAP", [](core::Args a) {
        kv_dsap(arg(a, 0), arg(a, 1), arg(a, 2));
        return Value();
    });
    core::register_routine("KV_STARTBIND", [](core::Args) { return kv_startbind(); });
    // Registered so that programs can call it; it does nothing and gives an empty value.
    core::register_routine("KV_ENDBIND", [](core::Args) { return Value(); });
}

}  // namespace kv::layer3
