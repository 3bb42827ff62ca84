// The indexes over KV_RES and KV_RESISTANCES (and the memos of resistance
// calls) against the plain walk of the tables, under random changes: script
// writes into records and into the tables, the runtime's appends, removals
// that keep a table's length (by the runtime and by scripts), writes into
// other tables, and switches of the active server. After every change the
// indexed answers must be the walked ones, and a write that touches neither
// table must leave the slot index as it was built.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kvlib/core/circuits.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/engine/slot_index.hpp"
#include "kvlib/kvlib.hpp"

namespace kv::engine {
namespace {

using core::ListObj;
using core::Table;
using core::Value;

constexpr const char* kNames[] = {"Main", "Aux", "S1", "S2", "s1 "};
constexpr int kServers = 3;

Value text(const std::string& s) {
    return Value::text(s);
}

// The addresses the checks ask for, in the forms KV_CALLR finds alike.
std::vector<std::string> addresses() {
    std::vector<std::string> out = {"PLAIN", " plain", "missing"};
    for (const char* c : {"Main", "Aux"})
        for (const char* b : {"Main", "Aux"})
            for (const char* s : {"S1", "S2"})
                out.push_back(std::string("Circuits\\") + c + "\\" + b + "\\" + s);
    out.push_back("circuits\\main\\main\\s1 ");
    return out;
}

class Changes {
  public:
    explicit Changes(unsigned seed) : rng_(seed) {}

    void define() {
        core::kv_on();
        for (int s = 1; s <= kServers; ++s)
            core::kv_newserver(text("Server" + std::to_string(s)), text("Slave"), text("000"));
        core::set_table_value(Table::Flag3, Value::integer(2));
        for (int i = 0; i < 40; ++i) runtime_append();
        core::set_global("W", Value::list({Value::integer(0)}));
    }

    // One random change; true when it touched neither KV_RES nor
    // KV_RESISTANCES.
    bool change(std::string& what) {
        ListObj& res = core::table(Table::Res);
        ListObj& resistances = core::table(Table::Resistances);
        switch (rng_() % 9) {
            case 0: {  // a script writes a key of a slot record
                static const char* const kValues[] = {"1", "2", "3", "0", "'S2'", "'x'", "1.0"};
                const int field = 1 + static_cast<int>(rng_() % 5);
                what = "KV_RES[" + position(res) + "][" + std::to_string(field) +
                       "] := " + kValues[rng_() % std::size(kValues)];
                core::eval_text(what);
                return false;
            }
            case 1: {  // or of a resistance record
                const int field = 1 + static_cast<int>(rng_() % 3);
                const std::string value =
                    field == 1   ? std::to_string(1 + rng_() % kServers)
                    : field == 2 ? "'HIT(" + std::to_string(rng_() % 1000) + ")'"
                                 : "'" + addresses()[rng_() % addresses().size()] + "'";
                what = "KV_RESISTANCES[" + position(resistances) + "][" + std::to_string(field) +
                       "] := " + value;
                core::eval_text(what);
                return false;
            }
            case 2: {  // or somewhere else
                static const char* const kElsewhere[] = {
                    "W[1] := W[1] + 1", "KV_SYSMEM[37] := 'X'",
                    "IIF(LEN(KV_BRANCHES) > 0, KV_BRANCHES[1][5] := 7, NIL)",
                    "APPEND(KV_CIRCUITS, {1, 9, 'Late', '', 'ON'})"};
                what = kElsewhere[rng_() % std::size(kElsewhere)];
                core::eval_text(what);
                return true;
            }
            case 3:
                what = "a runtime append";
                runtime_append();
                return false;
            case 4: {  // a removal of the runtime and an append: the same length
                ListObj& t = rng_() % 2 ? res : resistances;
                if (t.size() < 2) return false;
                const std::size_t at = 1 + rng_() % t.size();
                const Value removed = t.at(at);
                t.remove(at);
                what = "a runtime removal at " + std::to_string(at) + " and an append";
                if (rng_() % 2)
                    t.append(removed);
                else
                    runtime_append(&t);
                return false;
            }
            case 5: {  // the same by a script
                const char* name = rng_() % 2 ? "KV_RES" : "KV_RESISTANCES";
                const ListObj& t = std::string(name) == "KV_RES" ? res : resistances;
                if (t.size() < 2) return false;
                const std::string at = position(t);
                what = std::string("(X := ") + name + "[" + at + "], REMOVE(" + name + ", " + at +
                       "), APPEND(" + name + ", X))";
                core::eval_text(what);
                return false;
            }
            case 6:
                what = "the active server switched";
                core::set_active_server(1 + static_cast<std::int64_t>(rng_() % kServers));
                return true;
            default: what = "nothing"; return true;
        }
    }

  private:
    std::string position(const ListObj& t) {
        return std::to_string(1 + rng_() % std::max<std::size_t>(t.size(), 1));
    }

    // A slot, a circuit or branch for the next slots, or a resistance, as
    // the runtime's definitions append them, for a random server.
    void runtime_append(ListObj* into = nullptr) {
        core::set_active_server(1 + static_cast<std::int64_t>(rng_() % kServers));
        const Value name = text(kNames[rng_() % std::size(kNames)]);
        if (into == &core::table(Table::Resistances) || (!into && rng_() % 3 == 0)) {
            const std::vector<std::string> a = addresses();
            core::kv_newr(text("HIT(" + std::to_string(++registered_) + ")"),
                          text(a[rng_() % a.size()]));
            return;
        }
        switch (rng_() % 6) {
            case 0: core::kv_newcircuit(name); break;
            case 1: core::kv_newbranch(name); break;
            default: core::kv_nresis(name); break;
        }
    }

    std::mt19937 rng_;
    int registered_ = 0;
};

// The positions and names of a branch's slots, walked from the table.
std::string walked_slots(const SlotKey& key, bool forward) {
    const ListObj& res = core::table(Table::Res);
    std::string out;
    for (std::size_t i = 1; i <= res.size(); ++i) {
        const std::size_t pos = forward ? i : res.size() + 1 - i;
        SlotKey k;
        if (slot_key(res.at(pos), k) && k == key)
            out += std::to_string(pos) + ":" +
                   core::show_value(res.at(pos).as_list().at(core::res_field::Name)) + " ";
    }
    return out;
}

// The same through the index, as the firing loop's cursor finds them.
std::string indexed_slots(const SlotKey& key, bool forward) {
    SlotCursor cursor(key);
    std::string out;
    std::size_t last = forward ? 0 : core::table(Table::Res).size() + 1;
    for (;;) {
        const SlotCursor::Found f =
            forward ? cursor.next_after(last) : cursor.previous_before(last);
        if (f.position == 0) break;
        out += std::to_string(f.position) + ":" + core::show_value(f.slot->name) + " ";
        last = f.position;
    }
    return out;
}

TEST(TableStamps, IndexesAgreeWithTheWalkUnderWritesAppendsAndRemovals) {
    install_routines();
    core::register_routine("HIT", [](core::Args a) { return a[0]; });
    const std::vector<std::string> wanted = addresses();
    std::size_t compared_calls = 0, quiet_writes = 0;
    for (unsigned seed = 1; seed <= 5; ++seed) {
        Changes changes(seed);
        changes.define();
        // One memo per address and server, kept across the changes as the
        // firing loop keeps one per slot.
        std::vector<core::CallMemo> memos(wanted.size() * kServers);
        for (int step = 0; step < 400; ++step) {
            indexed_slots({1, 1, 1}, true);  // the index brought up to date
            const std::uint64_t generation = slot_index().generation();
            std::string what;
            const bool elsewhere = changes.change(what);
            const std::string where =
                "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + what;
            if (elsewhere) {
                indexed_slots({1, 1, 1}, true);
                EXPECT_EQ(slot_index().generation(), generation) << where;
                ++quiet_writes;
            }
            for (std::int64_t s = 1; s <= kServers; ++s)
                for (std::int64_t c = 0; c <= 3; ++c)
                    for (std::int64_t b = 0; b <= 5; ++b)
                        for (bool forward : {true, false})
                            ASSERT_EQ(indexed_slots({s, c, b}, forward),
                                      walked_slots({s, c, b}, forward))
                                << where << ", slots of " << s << "/" << c << "/" << b;
            const core::Value before = core::table_value(Table::As);
            for (std::int64_t s = 1; s <= kServers; ++s) {
                core::set_active_server(s);
                for (std::size_t a = 0; a < wanted.size(); ++a) {
                    ASSERT_EQ(core::find_resistance(wanted[a], s),
                              core::find_resistance_by_walk(wanted[a], s))
                        << where << ", address " << wanted[a] << " of server " << s;
                    core::CallMemo& memo = memos[a * kServers + static_cast<std::size_t>(s - 1)];
                    ASSERT_EQ(core::show_value(core::kv_callr(wanted[a], memo)),
                              core::show_value(core::kv_callr(wanted[a])))
                        << where << ", call of " << wanted[a] << " for server " << s;
                    ++compared_calls;
                }
            }
            core::set_table_value(Table::As, before);
        }
    }
    EXPECT_GT(quiet_writes, 100u);
    EXPECT_GT(compared_calls, 10000u);
}

}  // namespace
}  // namespace kv::engine
