// Resistances and the idle list (see resistances.hpp).
#include "kvlib/core/resistances.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kvlib/core/ascii_words.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/subcodes.hpp"
#include "kvlib/core/table_stamp.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {

namespace {

WorkAreas& areas() {
    static WorkAreas w;
    return w;
}

// Addresses are hashed and compared a word at a time (ascii_words.hpp),
// since KV_CALLR looks one up on every call. The words are multiplied each
// by its own odd constant, independently of one another, and mixed once at
// the end: the hash's latency is about one multiplication and the mix, not
// one multiplication a word.
std::size_t address_hash(std::int64_t server, std::string_view address) {
    static constexpr std::uint64_t kLane[4] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full,
                                               0x165667b19e3779f9ull, 0xd6e8feb86659fd93ull};
    std::uint64_t h = static_cast<std::uint64_t>(server) * 0xff51afd7ed558ccdull ^ address.size();
    for (std::size_t i = 0, lane = 0; i < address.size(); i += 8, lane = (lane + 1) & 3)
        h ^= (upper8(word_at(address, i)) + i) * kLane[lane];
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

struct Entry {
    std::int64_t server = 0;
    std::size_t length = 0;      // of the trimmed address
    std::size_t first_word = 0;  // of its upper-cased words in CallIndex::words
    std::size_t position = 0;    // in the table
    bool plain = false;          // the address holds no '(' (see CallIndex::repeated)
    Value call_text;             // the text the program was parsed from
    ProgramRef program;          // parsed on first call
};

// Open addressing keyed by (server, address): the first record of each key.
// The slots hold only a hash and where the entry is, so that a probe stays
// in a small array; the entries lie in the order they were added, which is
// the table's order.
struct CallIndex {
    struct Slot {
        std::size_t hash = 0;
        std::size_t entry = 0;  // 1 + its index in entries; 0 for an empty slot
    };

    TableStamp stamp{Table::Resistances};
    std::vector<Slot> slots = std::vector<Slot>(16);
    std::vector<Entry> entries;
    std::vector<std::uint64_t> words;  // the entries' addresses, eight letters a word
    int slot_bits = 4;                 // slots.size() is 1 << slot_bits

    // The slot a hash starts at: its top bits, which every byte of the
    // address reaches. The low bits of the last multiplication see only the
    // low bytes of the last word, so addresses that differ in their last
    // digits ("...\R1234") would share long runs of slots.
    std::size_t first_slot(std::size_t h) const { return h >> (64 - slot_bits); }

    Entry* find(std::int64_t server, std::string_view address, std::size_t h) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = first_slot(h);; i = (i + 1) & mask) {
            const Slot& s = slots[i];
            if (s.entry == 0) return nullptr;
            if (s.hash != h) continue;
            Entry& e = entries[s.entry - 1];
            if (e.server == server && same_address(e, address)) return &e;
        }
    }

    bool same_address_from_end(const Entry& e, std::string_view address) const {
        if (e.length != address.size() || address.empty()) return false;
        const std::uint64_t* w = words.data() + e.first_word;
        for (std::size_t i = (address.size() - 1) / 8 + 1; i-- > 0;)
            if (w[i] != upper8(word_at(address, i * 8))) return false;
        return true;
    }

    bool same_address(const Entry& e, std::string_view address) const {
        if (e.length != address.size()) return false;
        const std::uint64_t* w = words.data() + e.first_word;
        for (std::size_t i = 0; i < address.size(); i += 8, ++w)
            if (*w != upper8(word_at(address, i))) return false;
        return true;
    }

    void place(std::size_t hash, std::size_t entry) {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = first_slot(hash);
        while (slots[i].entry != 0) i = (i + 1) & mask;
        slots[i] = Slot{hash, entry};
    }

    void insert_new(std::size_t hash, Entry&& e) {
        entries.push_back(std::move(e));
        if (entries.size() * 2 > slots.size()) grow();
        place(hash, entries.size());
    }

    void grow() {
        std::vector<Slot> old = std::move(slots);
        slots = std::vector<Slot>(old.size() * 2);
        ++slot_bits;
        for (const Slot& s : old)
            if (s.entry != 0) place(s.hash, s.entry);
    }

    void add(const ListObj& table, std::size_t from) {
        for (std::size_t pos = from; pos <= table.size(); ++pos) {
            const Value& rec = table.at(pos);
            stamp.mark(rec);
            const Value* server = record_field(rec, resistance_field::Server);
            const Value* address = record_field(rec, resistance_field::Address);
            std::int64_t s;
            if (!server || !address || !address->is_text() || !server->whole_number(s)) continue;
            std::string_view a = trim_blanks(address->as_text());
            const std::size_t h = address_hash(s, a);
            if (find(s, a, h)) continue;
            const std::size_t first = words.size();
            for (std::size_t i = 0; i < a.size(); i += 8) words.push_back(upper8(word_at(a, i)));
            insert_new(h, Entry{s, a.size(), first, pos, a.find('(') == std::string_view::npos,
                                Value(), nullptr});
        }
    }

    // Extended for appended records (a later registration under an address
    // in use is never the first), built again after anything else.
    void refresh(const ListObj& table) {
        switch (stamp.since(table)) {
            case TableStamp::Since::Nothing: return;
            case TableStamp::Since::Appends: add(table, stamp.length() + 1); break;
            case TableStamp::Since::Other:
                slots = std::vector<Slot>(16);
                slot_bits = 4;
                entries.clear();
                words.clear();
                last_entry = 0;
                add(table, 1);
                break;
        }
        stamp.take(table);
    }

    // The entry last found: a program that calls the same address again and
    // again (a loop, an idle resistance) finds it by one compare, before any
    // hashing. It stays while the index is only extended.
    std::size_t last_entry = 0;  // 1 + its index in entries; 0 for none

    // The entry last found when `target`, a whole KV_CALLR target, names it
    // again: then the target holds no argument list either, since the
    // entry's address holds no '('. nullptr otherwise.
    Entry* repeated(const ListObj& table, std::int64_t server, std::string_view target) {
        refresh(table);
        if (last_entry == 0) return nullptr;
        Entry& last = entries[last_entry - 1];
        target = trim_blanks(target);
        // The words from the end: addresses of one circuit share their start.
        if (last.plain && last.server == server && same_address_from_end(last, target))
            return &last;
        return nullptr;
    }

    Entry* lookup(const ListObj& table, std::int64_t server, std::string_view address) {
        refresh(table);
        address = trim_blanks(address);
        Entry* e = find(server, address, address_hash(server, address));
        if (e) last_entry = static_cast<std::size_t>(e - entries.data()) + 1;
        return e;
    }
};

CallIndex& call_index() {
    static CallIndex index;
    return index;
}

// Reports a registered call text that is no text; the hook's value.
Value bad_call_text(const Value& text, std::string_view address) {
    return raise_error(gencode::Argument, subcode::CallTextNotText, "Argument error",
                       "the call text registered under \"" + std::string(address) + "\" is a " +
                           std::string(kind_name(text.kind())) + ", not a text",
                       "KVLIB");
}

// Reports an address that is no text; the hook's value.
Value bad_target(const char* operation, const Value& target) {
    return raise_error(gencode::Argument, subcode::AddressNotText, "Argument error",
                       std::string(operation) + " expects an address text, not a " +
                           std::string(kind_name(target.kind())),
                       "KVLIB");
}

}  // namespace

void set_work_areas(WorkAreas w) {
    areas() = std::move(w);
}
const WorkAreas& work_areas() {
    return areas();
}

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

void close_all_tables() {
    if (areas().close_all) areas().close_all();
}

void kv_newr(const Value& call_text, const Value& address) {
    table(Table::Resistances)
        .append(Value::list({Value::integer(active_server()), call_text, address}));
    if (trace_on())
        trace_report(" Creating New RESISTANCE...",
                     {" FUNCTION NAME                : " + trace_text(call_text),
                      " RESISTANCE ADDRESS           : " + trace_text(address)});
}

Value kv_grfunc(const Value& address) {
    if (!address.is_text()) return bad_target("KV_GRFUNC", address);
    restore_saved_work_area();
    const std::string_view wanted = address.as_text();
    const std::int64_t as = active_server();
    for (const Value& rec : table(Table::Resistances).items) {
        const Value* a = record_field(rec, resistance_field::Address);
        if (!owned_by(rec, as) || !a || !a->is_text()) continue;
        if (names_match(a->as_text(), wanted, NameRule{Match::Exact, true, false}))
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
    Entry* e = call_index().lookup(table(Table::Resistances), server, address);
    return e ? e->position : 0;
}

namespace {

// A memo that found a resistance holds while the table only grew; one that
// found none only while nothing at all was added.
bool memo_holds(const CallMemo& memo, const ListObj& t, std::int64_t server) {
    if (memo.server != server) return false;
    switch (memo.stamp.since(t)) {
        case TableStamp::Since::Nothing: return true;
        case TableStamp::Since::Appends: return memo.position != 0;
        case TableStamp::Since::Other: return false;
    }
    return false;
}

void fill(CallMemo& memo, std::int64_t server, const ListObj& t, std::size_t position,
          ProgramRef program) {
    memo.server = server;
    memo.stamp.take(t);
    memo.position = position;
    memo.program = std::move(program);
}

Value callr(std::string_view target, CallMemo* memo, std::int64_t server) {
    restore_saved_work_area();
    ListObj& t = table(Table::Resistances);
    if (!memo) {
        Entry* again = call_index().repeated(t, server, target);
        if (again && again->program) {
            // Held: the call may register more resistances (see below).
            ProgramRef program = again->program;
            return run_program(*program);
        }
    }
    const std::size_t paren = target.find('(');
    const std::string_view address = target.substr(0, paren);
    const std::string_view args =
        paren == std::string_view::npos ? std::string_view() : trim_blanks(target.substr(paren));
    if (!args.empty()) memo = nullptr;

    if (memo && memo_holds(*memo, t, server)) {
        if (!memo->position) return Value();
        // Copied: the call may drop the memo.
        ProgramRef program = memo->program;
        return run_program(*program);
    }

    Entry* found = call_index().lookup(t, server, address);
    if (!found) {
        if (memo) fill(*memo, server, t, 0, nullptr);
        return Value();
    }
    Entry& entry = *found;
    // A parsed form stands for the record's call text while the index's
    // stamp holds, as a memo's does: a write to the record moves the stamp
    // and the next lookup builds the index again, without parsed forms.
    if (args.empty() && entry.program) {
        ProgramRef program = entry.program;
        if (memo) fill(*memo, server, t, entry.position, program);
        return run_program(*program);
    }

    const Value& call_text = *record_field(t.at(entry.position), resistance_field::CallText);
    if (!call_text.is_text()) return bad_call_text(call_text, address);
    if (!args.empty()) {
        // The registered form ends in "()": replace it with the given list.
        std::string_view text = call_text.as_text();
        std::string call(text.substr(0, text.size() >= 2 ? text.size() - 2 : 0));
        call += args;
        return eval_text(call);
    }
    if (!entry.program || entry.call_text.identity() != call_text.identity()) {
        const Value text = call_text;  // held: the table may change meanwhile
        Value hook_result;
        entry.program = compile_expression(text.as_text(), &hook_result);
        entry.call_text = text;
        if (!entry.program) return hook_result;
    }
    // Hold the parsed form: the call may register more resistances, which
    // can move or rebuild the index's entries.
    ProgramRef program = entry.program;
    if (memo) fill(*memo, server, t, entry.position, program);
    return run_program(*program);
}

}  // namespace

Value kv_callr(std::string_view target) {
    return callr(target, nullptr, active_server());
}
Value kv_callr(std::string_view target, CallMemo& memo) {
    return callr(target, &memo, active_server());
}
Value kv_callr(std::string_view target, CallMemo& memo, std::int64_t server) {
    return callr(target, &memo, server);
}

Value kv_callr(const Value& target) {
    if (target.is_text()) return kv_callr(target.as_text());
    return bad_target("KV_CALLR", target);
}

void kv_addres(const Value& address) {
    table(Table::Idle).append(Value::list({Value::integer(active_server()), address}));
}

void kv_doevents() {
    ListObj& idle = table(Table::Idle);
    if (idle.empty()) return;
    ServerSwitch each_entry;
    // The list may grow while its resistances run: walk by position.
    for (std::size_t pos = 1; pos <= table(Table::Idle).size(); ++pos) {
        const Value rec = table(Table::Idle).at(pos);
        if (server(server_field::Shutdown).is_true()) continue;
        const Value* server = record_field(rec, idle_field::Server);
        const Value* address = record_field(rec, idle_field::Address);
        if (!server || !address) continue;
        each_entry.to(*server);
        kv_callr(*address);
    }
}

void register_resistance_routines() {
    register_command("KV_NEWR", kv_newr);
    register_query("KV_GRFUNC", kv_grfunc);
    // By hand: kv_callr is overloaded, and this call is the hot one.
    register_routine("KV_CALLR", [](Args a) { return kv_callr(arg(a, 0)); });
    register_command("KV_ADDRES", kv_addres);
    register_command("KV_DOEVENTS", kv_doevents);
}

}  // namespace kv::core
