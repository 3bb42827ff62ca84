// Socket address points (see points.hpp).
#include "kvlib/tcp/points.hpp"

#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"

namespace kv::tcp {

namespace {

constexpr core::NameRule kPointName{core::Match::Exact, true, true};

// A missing field gives an empty text; a value that is not a text, such as a port stored as a
// number, goes through trace_text.
std::string text_at(const core::Value& record, int field) {
    const core::Value* v = core::record_field(record, field);
    return v ? core::trace_text(*v) : std::string();
}

}  // namespace

// Nothing is checked or converted here: a point whose name is not a text is still stored, but
// points_named() skips it.
void kv_dsap(const core::Value& name, const core::Value& address, const core::Value& port) {
    core::table(core::Table::Sap).append(core::Value::list({name, address, port}));
}

std::vector<Point> points_named(const core::Value& name) {
    std::vector<Point> found;
    if (!name.is_text()) return found;
    const core::ListObj& points = core::table(core::Table::Sap);
    // Positions are 1-based, so the last one is size() itself.
    for (std::size_t pos = 1; pos <= points.size(); ++pos) {
        const core::Value& p = points.at(pos);
        const core::Value* stored = core::record_field(p, sap_field::ServerName);
        if (!stored || !stored->is_text() ||
            !core::names_match(stored->as_text(), name.as_text(), kPointName))
            continue;
        // The result holds copies, with the name as stored rather than as asked for.
        found.push_back({std::string(stored->as_text()), text_at(p, sap_field::Address),
                         text_at(p, sap_field::Port)});
    }
    return found;
}

}  // namespace kv::tcp
