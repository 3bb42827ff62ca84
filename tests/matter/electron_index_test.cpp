// The electron index and the remembered location lookups against the plain
// walk of the tables: the same answers under every kind of change, and
// changes made behind their backs noticed.
#include "kvlib/matter/electron_index.hpp"

#include <random>
#include <string>
#include <vector>

#include "kvlib/core/store.hpp"
#include "kvlib/core/text.hpp"
#include "tests/matter/fixture.hpp"

namespace kv::matter {
namespace {

using core::Table;
using core::table;
using testing::MatterTest;
using testing::run;

ElectronPositions positions(const IdPath& p, LookupMode mode) {
    const LookupMode before = lookup_mode();
    set_lookup_mode(mode);
    ElectronPositions out = electrons_with_path(p);
    set_lookup_mode(before);
    return out;
}

// Every id path the tests use (ids 0 to 3), indexed against walked.
void expect_index_matches_walk(const std::string& after) {
    for (std::int64_t a = 0; a <= 3; ++a)
        for (std::int64_t s = 0; s <= 3; ++s)
            for (std::int64_t ss = 0; ss <= 3; ++ss) {
                const IdPath p{a, s, ss};
                ASSERT_EQ(positions(p, LookupMode::Indexed), positions(p, LookupMode::Walk))
                    << "path " << a << "/" << s << "/" << ss << " after " << after;
            }
}

// Two servers, each with A1/K1/S1, A1/K2/S2 and A2/K3/S3 holding variables
// and a data block; the names V1 to V8 exist as globals so that uploads
// always find them.
constexpr const char* kFixture = R"(
V1 := 0
V2 := 0
V3 := 0
V4 := 0
V5 := 0
V6 := 0
V7 := 0
V8 := 0
KV_FLAG := 1
KV_FLAG2 := 1
KV_NEWSERVER("ONE", "Slave", "000")
KV_NEWATOM("A1")
KV_NEWSHELL("K1")
KV_NEWSUBSHELL("S1")
KV_NEWVAR("V1", 1, 1)
KV_NEWVAR("V2", 2, 2)
KV_NEWSHELL("K2")
KV_NEWSUBSHELL("S2")
KV_NEWVAR("V3", 1, 3)
KV_NEWATOM("A2")
KV_NEWSHELL("K3")
KV_NEWSUBSHELL("S3")
KV_NEWVAR("V4", 1, 4)
KV_NEWSERVER("TWO", "Slave", "000")
KV_NEWATOM("A1")
KV_NEWSHELL("K1")
KV_NEWSUBSHELL("S1")
KV_NEWVAR("V5", 1, 5)
KV_NEWVAR("V6", 1, 6)
KV_NEWSHELL("K2")
KV_NEWSUBSHELL("S2")
KV_NEWVAR("V7", 2, 7)
KV_AS := 1
)";

std::string pick(std::mt19937& rng, std::initializer_list<const char*> choices) {
    return *(choices.begin() + rng() % choices.size());
}

std::string location(std::mt19937& rng) {
    return "'" + pick(rng, {"A1", "a1", "A", "A2", " A1"}) + "', '" +
           pick(rng, {"K1", "k2", "K", "K3"}) + "', '" + pick(rng, {"S1", "S2", "s", "S3"}) + "'";
}

// One operation of an application, as a text; none of them can fail.
std::string random_operation(std::mt19937& rng) {
    const std::string n = std::to_string(rng() % 8 + 1);
    const std::string k = std::to_string(rng() % 12 + 1);
    switch (rng() % 22) {
        case 0: return "KV_SELECT(1, '" + pick(rng, {"A1", "a1", " A1 ", "A", "A2"}) + "')";
        case 1: return "KV_SELECT(2, '" + pick(rng, {"K1", "k2", "K", " K1", "K3"}) + "')";
        case 2: return "KV_SELECT(3, '" + pick(rng, {"S1", "S2", "S", " s2 ", "S3"}) + "')";
        case 3:
        case 4: return "KV_LOADSUBSHELL()";
        case 5: return "KV_UPLOADSUBSHELL()";
        case 6: return "KV_CNELE('V" + n + "', " + pick(rng, {"1", "2"}) + ")";
        case 7: return "KV_PUSH(" + n + ")";
        case 8: return "KV_POP()";
        case 9: return "KV_FRONT()";
        case 10: return "KV_DAE()";
        case 11: return "KV_GTNE()";
        case 12: return "KV_GTPE()";
        case 13: return pick(rng, {"KV_GTFE()", "KV_GTLE()"});
        case 14: return rng() % 3 == 0 ? "KV_DAAE()" : "KV_GTLE()";
        case 15: return "KV_SETDOMAIN({" + k + ", " + n + ", 0, 40})";
        case 16: return "KV_AMOVETA(" + location(rng) + ", " + location(rng) + ")";
        case 17:
            return "IIF(LEN(KV_VARS) < 60, KV_ACOPYTA(" + location(rng) + ", " + location(rng) +
                   "), NIL)";
        case 18:
            return "IIF(LEN(KV_VARS) >= " + k + ", KV_VARS[" + k + "][4] := " + n + " % 4, NIL)";
        case 19: return "IIF(LEN(KV_VARS) >= " + k + ", REMOVE(KV_VARS, " + k + "), NIL)";
        case 20:
            return "APPEND(KV_VARS, {1, 1, 1, " + std::to_string(rng() % 3 + 1) + ", 99, 1, 'V" +
                   n + "', 0})";
        default: return "KV_AS := " + pick(rng, {"1", "2"});
    }
}

std::string snapshot() {
    std::string s = core::show_value(core::table_value(Table::Vars)) + " | " +
                    core::show_value(core::sysmem(core::slot::Domain)) + " | " +
                    core::show_value(core::sysmem(core::slot::EventCursor));
    for (int i = 1; i <= 8; ++i)
        s += " " + core::show_value(*core::lookup("V" + std::to_string(i)));
    return s;
}

// Runs the same operations twice, once through the index and once by the
// plain walk, and compares everything an application can see after each.
TEST_F(MatterTest, IndexedAndWalkedOperationsAgree) {
    std::mt19937 rng(20240611);
    std::vector<std::string> ops;
    for (int i = 0; i < 1500; ++i) ops.push_back(random_operation(rng));

    auto play = [&](LookupMode mode, bool check_index) {
        core::kv_on();
        set_lookup_mode(mode);
        run(kFixture);
        std::vector<std::string> seen;
        for (const std::string& op : ops) {
            core::eval_text(op);
            seen.push_back(snapshot());
            if (check_index) expect_index_matches_walk(op);
            if (::testing::Test::HasFatalFailure()) break;
        }
        return seen;
    };
    const std::vector<std::string> indexed = play(LookupMode::Indexed, true);
    const std::vector<std::string> walked = play(LookupMode::Walk, false);
    ASSERT_EQ(indexed.size(), walked.size());
    for (std::size_t i = 0; i < indexed.size(); ++i)
        ASSERT_EQ(indexed[i], walked[i]) << "after operation " << i << ": " << ops[i];
    // The sequence exercised the table: it neither emptied nor stood still.
    EXPECT_GT(table(Table::Vars).size(), 3u);
}

// Removals by the runtime one after another, more of them than the index
// notes before it brings every list up to date, with reads of one list or
// another and appends between them (a list read late catches up with
// several removals at once): every list stays right, and the index is never
// built again.
TEST_F(MatterTest, ManyRemovalsInARowKeepEveryListRight) {
    run(kFixture);
    const char* const kSubshells[][3] = {
        {"A1", "K1", "S1"}, {"A1", "K2", "S2"}, {"A2", "K3", "S3"}};
    auto select = [&](int which) {
        const auto& l = kSubshells[which];
        return std::string("KV_SELECT(1, '") + l[0] + "')\nKV_SELECT(2, '" + l[1] +
               "')\nKV_SELECT(3, '" + l[2] + "')\n";
    };
    std::string more = "KV_AS := 1\n";
    for (int i = 0; i < 90; ++i)
        more += select(i / 5 % 3) + "KV_CNELE('V" + std::to_string(i % 8 + 1) + "', 1)\n";
    run(more);
    positions({1, 1, 1}, LookupMode::Indexed);
    const std::uint64_t builds = electron_index_builds();
    std::mt19937 rng(7);
    for (int step = 0; step < 120; ++step) {
        std::string op = select(static_cast<int>(rng() % 3)) + "KV_LOADSUBSHELL()\n";
        switch (rng() % 4) {
            case 0: op += "KV_GTFE()\nKV_DAE()\n"; break;
            case 1: op += "KV_GTLE()\nKV_DAE()\n"; break;
            case 2: op += "KV_GTFE()\nKV_GTNE()\nKV_DAE()\n"; break;
            default: op += "KV_CNELE('V1', 1)\n"; break;
        }
        run(op);
        // Checked now and then only: a check reads every list, and the lists
        // left unread meanwhile fall behind by several removals.
        if (step % 9 == 8) expect_index_matches_walk("step " + std::to_string(step) + ": " + op);
        if (::testing::Test::HasFatalFailure()) return;
    }
    expect_index_matches_walk("the last step");
    EXPECT_EQ(electron_index_builds(), builds);
    EXPECT_LT(table(Table::Vars).size(), 90u);  // the removals outnumbered the appends
}

TEST_F(MatterTest, AppendsAndOwnChangesKeepTheIndexWithoutRebuilding) {
    run(kFixture);
    positions({1, 1, 1}, LookupMode::Indexed);
    const std::uint64_t builds = electron_index_builds();
    run(R"(
KV_SELECT(1, "A1")
KV_SELECT(2, "K1")
KV_SELECT(3, "S1")
KV_PUSH(10)
KV_CNELE("V8", 1)
KV_LOADSUBSHELL()
KV_GTNE()
KV_DAE()
KV_AMOVETA("A1", "K1", "S1", "A1", "K2", "S2")
KV_ACOPYTA("A1", "K2", "S2", "A2", "K3", "S3")
KV_SETDOMAIN({1, 4})
KV_DAAE()
)");
    EXPECT_EQ(electron_index_builds(), builds);
    expect_index_matches_walk("the runtime's own changes");
    // An outside write is seen, at the cost of one rebuild.
    run("KV_VARS[1][4] := 3");
    expect_index_matches_walk("an outside write");
    EXPECT_EQ(electron_index_builds(), builds + 1);
}

TEST_F(MatterTest, ChangesBehindTheIndexAreNoticed) {
    run(kFixture);
    core::ListObj& vars = table(Table::Vars);
    positions({1, 1, 1}, LookupMode::Indexed);

    // A removal and an append made straight on the list, with no epoch
    // bump: the length is the same, the last record is not.
    Value moved = vars.at(1);
    vars.remove(1);
    vars.append(moved);
    expect_index_matches_walk("a removal and an append behind the index");

    // The same, followed at once by an append of the runtime's own: the
    // index must not take the append as the only change.
    positions({1, 1, 1}, LookupMode::Indexed);
    moved = vars.at(1);
    vars.remove(1);
    vars.append(moved);
    run(R"(
KV_SELECT(1, "A1")
KV_SELECT(2, "K1")
KV_SELECT(3, "S1")
KV_CNELE("V8", 1)
)");
    expect_index_matches_walk("a change behind the index, then an append");

    // A list standing in for KV_VARS, of the same length.
    std::vector<Value> copy = vars.items;
    std::reverse(copy.begin(), copy.end());
    core::table_cell(Table::Vars)->global = Value::list(std::move(copy));
    expect_index_matches_walk("a new KV_VARS");
}

TEST_F(MatterTest, MovingARecordHeldTwiceMovesItAtBothPositions) {
    run(kFixture);
    run("APPEND(KV_VARS, KV_VARS[1])");
    positions({1, 1, 1}, LookupMode::Indexed);
    run(R"(KV_AMOVETA("A1", "K1", "S1", "A2", "K3", "S3"))");
    expect_index_matches_walk("a move of a record held twice");
    // Only the data block V2 stays behind.
    EXPECT_EQ(positions({1, 1, 1}, LookupMode::Indexed), ElectronPositions{2});
}

TEST_F(MatterTest, RememberedLocationsSeeNewAndChangedRecords) {
    run(kFixture);
    const Value a = Value::text("NEW"), k = Value::text("K9"), s = Value::text("S9");
    auto found = [&] {
        const Location loc = find_location(a, k, s, kLoadLocation);
        const Location walk = find_location_by_walk(a, k, s, kLoadLocation);
        EXPECT_EQ(core::show_value(loc.atom), core::show_value(walk.atom));
        EXPECT_EQ(core::show_value(loc.subshell), core::show_value(walk.subshell));
        return core::show_value(loc.atom) + "/" + core::show_value(loc.shell) + "/" +
               core::show_value(loc.subshell);
    };
    EXPECT_EQ(found(), "NIL/NIL/NIL");
    run(R"(
KV_AS := 1
KV_NEWATOM("NEW")
KV_NEWSHELL("K9")
)");
    EXPECT_EQ(found(), "3/4/NIL");
    run(R"(KV_NEWSUBSHELL("S9"))");
    EXPECT_EQ(found(), "3/4/4");
    // Renamed by the application: found no more.
    run(R"(KV_ATOMS[LEN(KV_ATOMS)][3] := "OLD")");
    EXPECT_EQ(found(), "NIL/NIL/NIL");
    // Another server has its own answer.
    run("KV_AS := 2");
    run(R"(KV_ATOMS[LEN(KV_ATOMS)][3] := "NEW")");
    EXPECT_EQ(found(), "NIL/NIL/NIL");
}

}  // namespace
}  // namespace kv::matter
