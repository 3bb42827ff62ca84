// The indexed slot walk against the plain walk: generated servers, circuits,
// branches and slots, with resistances that restart, shut down, change the
// direction, and add, change, remove and replace records of KV_RES while the
// engine runs. Both walks must make the same calls in the same order.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kvlib/core/circuits.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/engine/control.hpp"
#include "kvlib/engine/firing_loop.hpp"
#include "kvlib/kvlib.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::engine {
namespace {

using core::Table;
using core::Value;

// Runs one generated program twice, once under each slot walk, and compares the two lists of
// calls. A Scenario draws its definitions and its disturbances from its own generator; the
// registered HIT routine leads back into hit(), which writes a trace entry and may then change the
// tables under the running walk. The same seed gives both runs the same draws as long as their
// calls agree, so a first differing call also shifts the draws behind it. The names are few, so
// equal ones are common: of three circuits of a server, two must share a name.
constexpr const char* kCircuitNames[] = {"Main", "Aux"};
constexpr const char* kBranchNames[] = {"B", "C"};
constexpr const char* kSlotNames[] = {"S1", "S2", "S3"};
constexpr const char* kOnSwitches[] = {"ON", "on ", " On"};
constexpr const char* kOffSwitches[] = {"OFF", "O", ""};
// Calls after which every server is shut down, so that no run goes on for ever.
constexpr std::size_t kCallLimit = 3000;

// The values index actions_ and come from roll / 3 in hit(), so they must run from 0 without gaps,
// with ActionCount last. Each new action takes three more of the 100 rolls; beyond 33 actions the
// last one would get fewer than three.
enum Action {
    Restart,
    Shutdown,
    Direction,
    DefineSlot,
    MoveSlot,
    RemoveSlot,
    ToggleBranch,
    ReplaceTable,
    AppendQuietly,
    DefineCircuit,
    RegisterLate,
    RewriteCallText,
    SwitchServer,
    ToggleCircuit,
    DefineBranch,
    ActionCount
};

// Takes exactly one number from the generator. The items are pointers to string literals, so a
// closure that captures the result keeps a pointer that stays valid until the closure runs.
template <class T, std::size_t N>
const T& pick(std::mt19937& rng, const T (&items)[N]) {
    return items[rng() % N];
}

Value text(const std::string& s) {
    return Value::text(s);
}

// One generated program and what its run called.
class Scenario {
  public:
    explicit Scenario(unsigned seed) : rng_(seed) {}

    // Meant for one call per Scenario, since the trace, the pass count and the generator carry on
    // from where they stand. The starting server is 1 or 2, which exist in every program because
    // define() makes at least two. The walk is set back to Indexed for whatever runs next in the
    // process.
    std::vector<std::string> run(SlotWalk walk) {
        current_ = this;
        set_slot_walk(walk);
        define();
        core::set_table_value(Table::As, Value::integer(1 + static_cast<std::int64_t>(rng_() % 2)));
        kv_fireon();
        set_slot_walk(SlotWalk::Indexed);
        current_ = nullptr;
        return trace_;
    }

    std::size_t actions(Action a) const { return actions_[a]; }
    std::size_t slots_fired() const { return slots_fired_; }

    // The routines are registered by name for the whole process and capture nothing, so they find
    // their scenario through current_. They may be called only while run() has it set.
    static void install() {
        core::register_routine("HIT", [](core::Args a) {
            current_->hit(a[0].as_integer());
            return Value();
        });
        core::register_routine("KV_CVSER", [](core::Args) {
            current_->request();
            return Value();
        });
    }

  private:
    void define() {
        core::kv_on();
        const int servers = 2 + static_cast<int>(rng_() % 2);
        for (int s = 1; s <= servers; ++s)
            core::kv_newserver(text("Server" + std::to_string(s)), text("Slave"), text("000"));
        core::set_table_value(Table::Flag3, Value::integer(2));
        // Each server's definitions in order, the servers' interleaved.
        std::vector<std::vector<std::function<void()>>> plans(servers);
        // Names and switch texts are drawn here, while the plans are built, and the closures only
        // replay them. Within a plan the order must hold: kv_mswitch and kv_bswitch take no
        // circuit or branch, so what they apply to follows from the definitions before them.
        for (auto& plan : plans) {
            const int circuits = 1 + static_cast<int>(rng_() % 3);
            for (int c = 0; c < circuits; ++c) {
                plan.push_back(
                    [name = pick(rng_, kCircuitNames)] { core::kv_newcircuit(text(name)); });
                plan.push_back([sw = switch_text()] { core::kv_mswitch(text(sw)); });
                if (rng_() % 2) plan.push_back([] { core::kv_mresis(text("M")); });
                // A slot defined before the circuit's first branch belongs to
                // no branch.
                if (rng_() % 4 == 0) plan.push_back(slot_definition());
                const int branches = 1 + static_cast<int>(rng_() % 3);
                for (int b = 0; b < branches; ++b) {
                    plan.push_back(
                        [name = pick(rng_, kBranchNames)] { core::kv_newbranch(text(name)); });
                    plan.push_back([sw = switch_text()] { core::kv_bswitch(text(sw)); });
                    const int slots = 1 + static_cast<int>(rng_() % 4);
                    for (int r = 0; r < slots; ++r) plan.push_back(slot_definition());
                }
            }
        }
        // Merges the plans at random: next[s] is the first step of server s not yet run, and a
        // server leaves the draw when its plan is used up. The server is made active before each
        // step because the steps do not name one; plans count from 0, servers from 1.
        std::vector<std::size_t> next(servers, 0);
        for (;;) {
            std::vector<int> open;
            for (int s = 0; s < servers; ++s)
                if (next[s] < plans[s].size()) open.push_back(s);
            if (open.empty()) break;
            const int s = open[rng_() % open.size()];
            set_server(s + 1);
            plans[s][next[s]++]();
        }
        // Most addresses a slot can have, per server, each with its own
        // number; the others may be registered while the engine runs.
        std::int64_t n = 0;
        for (int s = 1; s <= servers; ++s) {
            set_server(s);
            for (const char* c : kCircuitNames)
                for (const char* b : kBranchNames)
                    for (const char* r : kSlotNames) {
                        // Counted even when the address is not registered, so a number in a trace
                        // names one server and address. With 12 addresses per server, 17 is the
                        // fifth of server 2, Circuits\Main\C\S2. Three servers reach 36, below the
                        // 100 that hit() takes as the limit for slots.
                        ++n;
                        if (rng_() % 4) register_hit(slot_address(c, b, r), n);
                    }
            register_hit("M", 100 + s);
            register_hit("START", 200 + s);
            register_hit("IDLE", 300 + s);
            if (rng_() % 2) core::kv_addres(text("IDLE"));
            if (rng_() % 2) kv_smsr(text("START"));
            if (rng_() % 3 == 0) kv_sdup();
            if (rng_() % 3 == 0) kv_sddu();
        }
        passes_ = 1 + static_cast<int>(rng_() % 3);
    }

    // Mostly on, in the forms the walk must read as on.
    const char* switch_text() {
        return rng_() % 5 ? pick(rng_, kOnSwitches) : pick(rng_, kOffSwitches);
    }
    std::function<void()> slot_definition() {
        return [name = pick(rng_, kSlotNames)] { core::kv_nresis(text(name)); };
    }

    static void set_server(int s) { core::set_table_value(Table::As, Value::integer(s)); }

    static std::string slot_address(const char* c, const char* b, const char* r) {
        return std::string("Circuits\\") + c + "\\" + b + "\\" + r;
    }

    static void register_hit(const std::string& address, std::int64_t n) {
        core::kv_newr(text("HIT(" + std::to_string(n) + ")"), text(address));
    }

    // Passes are counted over the servers together. With passes_ at 2 the first two requests go
    // by, and the third and those after it call kv_shutdown().
    void request() {
        trace_.push_back("cvser");
        if (++pass_ > passes_) kv_shutdown();
    }

    void hit(std::int64_t n) {
        // The entry holds the firing resistance and the active server besides the number, so two
        // walks that call the same resistance from a different state still differ.
        trace_.push_back(std::to_string(n) + "@" +
                         core::trace_text(core::sysmem(core::slot::FiringResistance)) + "/" +
                         std::to_string(core::active_server()));
        // Below 100 are just the slot addresses numbered in define(). Late registrations (400 to
        // 499) and rewritten calls (500 to 599) are not counted, even when a slot fires them.
        if (n < 100) ++slots_fired_;
        // Past the limit hit() returns before it draws, so no further action can define or restart
        // anything while the servers go down.
        if (trace_.size() > kCallLimit) {
            for (Value& rec : core::table(Table::Servers).items)
                rec.as_list().at(core::server_field::Shutdown) = Value::logical(true);
            return;
        }
        // With 15 actions, rolls 0 to 44 act and the other 55 leave the tables alone. A roll of 13
        // gives 13 / 3 = 4, MoveSlot.
        const unsigned roll = rng_() % 100;
        if (roll >= ActionCount * 3) return;
        const Action a = static_cast<Action>(roll / 3);
        // Counts the choice, not the effect: Shutdown goes through one time in four, and
        // RemoveSlot does nothing on a table of one record.
        ++actions_[a];
        core::ListObj& res = core::table(Table::Res);
        switch (a) {
            case Restart: kv_restart(); break;
            case Shutdown:
                if (rng_() % 4 == 0) kv_shutdown();
                break;
            case Direction:
                // This is the function of core, which writes a field of the server; the class's
                // own set_server, which changes the active server, would hide it without the
                // qualifier.
                core::set_server(core::server_field::Direction,
                                 Value::integer(1 + static_cast<std::int64_t>(rng_() % 5)));
                break;
            case DefineSlot: core::kv_nresis(text(pick(rng_, kSlotNames))); break;
            case MoveSlot:
                if (!res.empty()) {
                    res.at(1 + rng_() % res.size()).as_list().at(core::res_field::Branch) =
                        Value::integer(1 + static_cast<std::int64_t>(rng_() % 4));
                    // The record was changed through the list itself, so the change has to be
                    // reported by hand.
                    core::note_write(res);
                }
                break;
            case RemoveSlot:
                if (res.size() > 1) {
                    res.remove(1 + rng_() % res.size());
                    core::note_write(res);
                }
                break;
            case ToggleBranch: {
                core::ListObj& branches = core::table(Table::Branches);
                if (!branches.empty()) {
                    Value& sw = branches.at(1 + rng_() % branches.size())
                                    .as_list()
                                    .at(core::branch_field::Switch);
                    sw = text(core::switch_is_on(sw) ? "OFF" : "ON");
                    core::note_write(branches);
                }
                break;
            }
            case ReplaceTable: {
                std::vector<Value> copy = res.items;
                // Puts a new list with the same records in the same order into the table's cell.
                // What should fire is unchanged, but a walk that holds on to the old list would
                // miss the later changes.
                core::table_cell(Table::Res)->global = Value::list(std::move(copy));
                break;
            }
            case AppendQuietly:
                // As the runtime's own operations append: no write epoch.
                res.append(Value::list({Value::integer(core::active_server()), Value::integer(1),
                                        Value::integer(1 + static_cast<std::int64_t>(rng_() % 3)),
                                        Value::integer(99), text(pick(rng_, kSlotNames))}));
                break;
            case DefineCircuit:
                core::kv_newcircuit(text(pick(rng_, kCircuitNames)));
                core::kv_mswitch(text("ON"));
                break;
            case RegisterLate:
                // The order in which the three names are drawn is left to the compiler. Both runs
                // go through this same call, so they still agree, but a seed may give another
                // program elsewhere.
                register_hit(slot_address(pick(rng_, kCircuitNames), pick(rng_, kBranchNames),
                                          pick(rng_, kSlotNames)),
                             400 + static_cast<std::int64_t>(rng_() % 100));
                break;
            case RewriteCallText: {
                core::ListObj& resistances = core::table(Table::Resistances);
                // Needs no check for an empty table, unlike the branches above: define() registers
                // M, START and IDLE for every server. The address stays and the number changes, so
                // a remembered call text would show in the trace.
                resistances.at(1 + rng_() % resistances.size())
                    .as_list()
                    .at(core::resistance_field::CallText) =
                    text("HIT(" + std::to_string(500 + rng_() % 100) + ")");
                core::note_write(resistances);
                break;
            }
            case SwitchServer: {
                // Another server becomes the active one, for the rest of the
                // walk or only for a nested call of its resistances.
                const core::Value before = core::table_value(Table::As);
                const std::int64_t servers =
                    static_cast<std::int64_t>(core::table(Table::Servers).size());
                core::set_table_value(
                    Table::As, Value::integer(1 + static_cast<std::int64_t>(rng_() % servers)));
                // The nested call can come back into hit() and draw an action of its own, even
                // another switch; the saved value is put back after all of that.
                if (rng_() % 2) {
                    core::kv_callr("Circuits\\Main\\B\\S1");
                    core::set_table_value(Table::As, before);
                }
                break;
            }
            case ToggleCircuit: {
                core::ListObj& circuits = core::table(Table::Circuits);
                Value& sw = circuits.at(1 + rng_() % circuits.size())
                                .as_list()
                                .at(core::circuit_field::Switch);
                sw = text(core::switch_is_on(sw) ? "OFF" : "ON");
                core::note_write(circuits);
                break;
            }
            case DefineBranch:
                core::kv_newbranch(text(pick(rng_, kBranchNames)));
                core::kv_bswitch(text("ON"));
                core::kv_nresis(text(pick(rng_, kSlotNames)));
                break;
            case ActionCount: break;
        }
    }

    static Scenario* current_;
    std::mt19937 rng_;
    std::vector<std::string> trace_;
    int pass_ = 0;
    int passes_ = 1;
    std::size_t actions_[ActionCount] = {};
    std::size_t slots_fired_ = 0;
};

Scenario* Scenario::current_ = nullptr;

TEST(SlotWalk, IndexedAndPlainWalksMakeTheSameCalls) {
    install_routines();
    const core::testing::KeepsRoutine request_step("KV_CVSER");
    Scenario::install();
    std::size_t fired = 0;
    std::map<int, std::size_t> actions;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        Scenario indexed(seed), plain(seed);
        const std::vector<std::string> a = indexed.run(SlotWalk::Indexed);
        const std::vector<std::string> b = plain.run(SlotWalk::Plain);
        // Compared first and fatally, because the loop below indexes both traces by the length of
        // one.
        ASSERT_EQ(a.size(), b.size()) << "seed " << seed;
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], b[i]) << "seed " << seed << ", call " << i + 1;
        fired += indexed.slots_fired();

        for (int act = 0; act < ActionCount; ++act)
            actions[act] += indexed.actions(static_cast<Action>(act));
    }
    // The cases must reach what they are meant to compare.
    EXPECT_GT(fired, 3000u);
    // Guards the test itself: an action drawn 20 times or fewer over the 400 seeds fails, so a
    // change to the odds cannot quietly stop a case from being compared.
    for (int act = 0; act < ActionCount; ++act) EXPECT_GT(actions[act], 20u) << "action " << act;
}

}  // namespace
}  // namespace kv::engine
