// Record k through the electron index against the plain walk of KV_VARS:
// one random run of record operations, mixed with the changes other
// operations make to the data subshell (electrons of every kind and of
// another server added, electrons removed, records written from outside),
// gives the same transcript either way.
#include <random>
#include <string>
#include <vector>

#include "tests/vdf/fixture.hpp"

namespace kv::vdf {
namespace {

using testing::run;
using testing::shown;
using testing::VdfTest;

// A second server whose atom 1, shell 1, subshell 2 carries the ids of
// DATA, and the selection of DATA and of an unrelated subshell for
// KV_CNELE.
constexpr const char* kNeighbours = R"(
KV_NEWSUBSHELL("OTHER")
KV_NEWSERVER("S2", "Slave", "000")
KV_NEWATOM("X")
KV_NEWSHELL("Y")
KV_NEWSUBSHELL("Z1")
KV_NEWSUBSHELL("Z2")
KV_AS := 1
KV_SELECT(1, "PEOPLE")
KV_SELECT(2, "FILE")
ROUTINE("INTO", {|sub, kind, v| KV_SELECT(3, sub), KV_CNELE("E", kind), KV_SEVALUE(v)})
ROUTINE("FOREIGN", {|v| KV_AS := 2, KV_FLAG := 1, KV_NEWVAR("F", 3, v), KV_AS := 1})
KV_OVDF("PERSONS")
)";

std::vector<std::string> transcript(matter::LookupMode mode, unsigned seed, int* found) {
    matter::set_lookup_mode(mode);
    core::kv_on();
    run(testing::kPersons);
    run(kNeighbours);
    run("NAME := ''\nAGE := 0");  // globals outlive KV_ON
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<std::string> out;
    for (int step = 0; step < 400; ++step) {
        const int age = pick(100);
        const std::string a = std::to_string(age);
        std::string op;
        switch (pick(14)) {
            case 0:
            case 1: op = "PERSON('P" + std::to_string(step) + "', " + a + ")"; break;
            case 2: op = "KV_DELTR()"; break;
            case 3: op = "KV_GOTOFR()"; break;
            case 4: op = "KV_GOTOLR()"; break;
            case 5: op = "KV_GOTONR()"; break;
            case 6: op = "KV_GOTOPR()"; break;
            case 7: op = "(KV_LR(), AGE := " + a + ", KV_UR())"; break;
            case 8: op = "KV_SEARABOUT('AGE > " + a + "')"; break;
            case 9: op = "KV_SEAROTHER()"; break;
            case 10:
                op = pick(2)
                         ? "INTO('DATA', " + std::to_string(1 + pick(3)) + ", {'IN', " + a + "})"
                         : "INTO('OTHER', 2, {'OUT', " + a + "})";
                break;
            case 11: op = "FOREIGN({'FOREIGN', " + a + "})"; break;
            case 12:
                // An electron removed by another operation, and a record
                // count taken again.
                op = "(KV_SELECT(3, 'DATA'), KV_LOADSUBSHELL(), KV_GTLE(), KV_DAE(), "
                     "KV_CVDF(), KV_OVDF('PERSONS'))";
                break;
            case 13:
                op = "IIF(LEN(KV_VARS) > 3, KV_VARS[LEN(KV_VARS) - " + std::to_string(pick(3)) +
                     "][8] := {'WRITTEN', " + a + "}, NIL)";
                break;
        }
        run(op);
        run("KV_LR()");
        const std::string state =
            shown("{KV_GRN(), KV_GRC(), KV_TAR(), NAME, AGE, LEN(KV_VARS), KV_VARS}");
        if (shown("KV_TAR()") == ".T.") ++*found;
        out.push_back(op + " -> " + state);
    }
    return out;
}

TEST_F(VdfTest, TheIndexedRecordsAreTheWalkedRecords) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        int found_indexed = 0, found_walked = 0;
        const auto indexed = transcript(matter::LookupMode::Indexed, seed, &found_indexed);
        const auto walked = transcript(matter::LookupMode::Walk, seed, &found_walked);
        ASSERT_EQ(indexed.size(), walked.size());
        for (std::size_t i = 0; i < indexed.size(); ++i)
            ASSERT_EQ(indexed[i], walked[i]) << "step " << i;
        // The run did search, find and delete: it compared something.
        EXPECT_GT(found_indexed, 20);
        EXPECT_TRUE(errors.empty()) << core::error_message(errors.front());
    }
}

}  // namespace
}  // namespace kv::vdf
