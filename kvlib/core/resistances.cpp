// Resistances and the idle list (see resistances.hpp).
#include "kvlib/core/resistances.hpp"

#include <cstring>
#include <unordered_map>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {

namespace {

WorkAreas& areas() {
    static WorkAreas w;
    return w;
}

// Index key: the server's position (8 bytes) and the address, trimmed and
// upper-cased.
void make_key(std::string& key, std::int64_t server, std::string_view address) {
    key.assign(reinterpret_cast<const char*>(&server), sizeof server);
    address = trim_blanks(address);
    const std::size_t base = key.size();
    key.resize(base + address.size());
    for (std::size_t i = 0; i < address.size(); ++i) key[base + i] = upper_char(address[i]);
}

struct Entry {
    std::size_t position = 0;
    Value call_text;     // the text the program was parsed from
    ProgramRef program;  // parsed on first call
};

struct CallIndex {
    std::uint64_t serial = 0;
    std::uint64_t epoch = 0;
    std::size_t indexed = 0;  // records looked at so far
    std::unordered_map<std::string, Entry> first;

    void add(const ListObj& table, std::size_t from, std::string& key) {
        for (std::size_t pos = from; pos <= table.size(); ++pos) {
            const Value& rec = table.at(pos);
            const Value* server = record_field(rec, resistance_field::Server);
            const Value* address = record_field(rec, resistance_field::Address);
            std::int64_t s;
            if (!server || !address || !address->is_text() || !server->whole_number(s)) continue;
            make_key(key, s, address->as_text());
            first.try_emplace(key, Entry{pos, Value(), nullptr});
        }
        indexed = table.size();
    }

    void refresh(const ListObj& table, std::string& key) {
        if (serial != table.serial || epoch != write_epoch() || indexed > table.size()) {
            first.clear();
            serial = table.serial;
            epoch = write_epoch();
            indexed = 0;
        }
        if (indexed < table.size()) add(table, indexed + 1, key);
    }
};

CallIndex& call_index() {
    static CallIndex index;
    return index;
}

// Reports a registered call text that is no text; the hook's value.
Value bad_call_text(const Value& text, std::string_view address) {
    return raise_error(gencode::Argument, 2101, "Argument error",
                       "the call text registered under \"" + std::string(address) + "\" is a " +
                           std::string(kind_name(text.kind())) + ", not a text",
                       "KVLIB");
}

std::string target_text(const Value& v) {
    if (v.is_text()) return std::string(v.as_text());
    return trace_text(v);
}

}  // namespace

void set_work_areas(WorkAreas w) { areas() = std::move(w); }
const WorkAreas& work_areas() { return areas(); }

void restore_saved_work_area() {
    ListObj& sys = table(Table::Sysmem);
    const Value* processing = sys.get(slot::RequestProcessing);
    if (!processing || !processing->is_true()) return;
    const Value* alias = sys.get(slot::SavedAlias);
    if (!alias || !alias->is_text() || alias->as_text().empty()) return;
    std::int64_t record = 0;
    if (const Value* r = sys.get(slot::SavedRecord)) r->whole_number(record);
    if (areas().restore) areas().restore(alias->as_text(), record);
}

void kv_newr(const Value& call_text, const Value& address) {
    table(Table::Resistances)
        .append(Value::list({Value::integer(active_server()), call_text, address}));
    trace_report(" Creating New RESISTANCE...",
                 {" FUNCTION NAME                : " + trace_text(call_text),
                  " RESISTANCE ADDRESS           : " + trace_text(address)});
}

Value kv_grfunc(const Value& address) {
    restore_saved_work_area();
    const std::string wanted = upper_ascii(target_text(address));
    const std::int64_t as = active_server();
    for (const Value& rec : table(Table::Resistances).items) {
        const Value* a = record_field(rec, resistance_field::Address);
        if (!owned_by(rec, as) || !a || !a->is_text()) continue;
        if (upper_ascii(a->as_text()) == wanted)
            return *record_field(rec, resistance_field::CallText);
    }
    return Value();
}

std::size_t find_resistance_by_walk(std::string_view address, std::int64_t server) {
    const ListObj& t = table(Table::Resistances);
    for (std::size_t pos = 1; pos <= t.size(); ++pos) {
        const Value& rec = t.at(pos);
        const Value* a = record_field(rec, resistance_field::Address);
        if (owned_by(rec, server) && a && a->is_text() &&
            names_match(a->as_text(), address, NameRule{Match::Exact, true, true}))
            return pos;
    }
    return 0;
}

std::size_t find_resistance(std::string_view address, std::int64_t server) {
    thread_local std::string key;
    CallIndex& index = call_index();
    index.refresh(table(Table::Resistances), key);
    make_key(key, server, address);
    auto it = index.first.find(key);
    return it == index.first.end() ? 0 : it->second.position;
}

Value kv_callr(std::string_view target) {
    restore_saved_work_area();
    const std::size_t paren = target.find('(');
    const std::string_view address = target.substr(0, paren);
    const std::string_view args =
        paren == std::string_view::npos ? std::string_view() : trim_blanks(target.substr(paren));

    thread_local std::string key;
    CallIndex& index = call_index();
    ListObj& t = table(Table::Resistances);
    index.refresh(t, key);
    make_key(key, active_server(), address);
    auto it = index.first.find(key);
    if (it == index.first.end()) return Value();
    Entry& entry = it->second;

    const Value call_text = *record_field(t.at(entry.position), resistance_field::CallText);
    if (!call_text.is_text()) return bad_call_text(call_text, address);
    if (!args.empty()) {
        // The registered form ends in "()": replace it with the given list.
        std::string_view text = call_text.as_text();
        std::string call(text.substr(0, text.size() >= 2 ? text.size() - 2 : 0));
        call += args;
        return eval_text(call);
    }
    if (!entry.program || entry.call_text.identity() != call_text.identity()) {
        entry.program = compile_expression(call_text.as_text());
        entry.call_text = call_text;
        if (!entry.program) return Value();
    }
    // Hold the parsed form: the call may register more resistances, which
    // can rehash the index.
    ProgramRef program = entry.program;
    return run_program(*program);
}

Value kv_callr(const Value& target) {
    if (target.is_text()) return kv_callr(target.as_text());
    return kv_callr(std::string_view(target_text(target)));
}

void kv_addres(const Value& address) {
    table(Table::Idle).append(Value::list({Value::integer(active_server()), address}));
}

void kv_doevents() {
    ListObj& idle = table(Table::Idle);
    if (idle.empty()) return;
    const Value remembered = table_value(Table::As);
    // The list may grow while its resistances run: walk by position.
    for (std::size_t pos = 1; pos <= table(Table::Idle).size(); ++pos) {
        const Value rec = table(Table::Idle).at(pos);
        if (server(server_field::Shutdown).is_true()) continue;
        const Value* server = record_field(rec, idle_field::Server);
        const Value* address = record_field(rec, idle_field::Address);
        if (!server || !address) continue;
        set_table_value(Table::As, *server);
        kv_callr(*address);
    }
    set_table_value(Table::As, remembered);
}

void register_resistance_routines() {
    register_routine("KV_NEWR", [](Args a) {
        kv_newr(arg(a, 0), arg(a, 1));
        return Value();
    });
    register_routine("KV_GRFUNC", [](Args a) { return kv_grfunc(arg(a, 0)); });
    register_routine("KV_CALLR", [](Args a) { return kv_callr(arg(a, 0)); });
    register_routine("KV_ADDRES", [](Args a) {
        kv_addres(arg(a, 0));
        return Value();
    });
    register_routine("KV_DOEVENTS", [](Args) {
        kv_doevents();
        return Value();
    });
}

}  // namespace kv::core
