// What the scripts cannot see: what an operation leaves behind after it
// has reported an error and the hook let the program go on, and the
// colours, clearing and key waits of the trace screens.
#include <memory>

#include "kvlib/core/console.hpp"
#include "kvlib/core/text.hpp"
#include "tests/vdf/fixture.hpp"

namespace kv::vdf {
namespace {

using testing::run;
using testing::shown;
using testing::VdfTest;

// Each case reports exactly one error and then leaves the state the
// check expression shows.
TEST_F(VdfTest, AfterAnErrorTheOperationStopsCleanly) {
    struct Case {
        const char* name;
        const char* script;
        int subcode;
        const char* message_part;
        const char* check;
        const char* expected;
    } cases[] = {
        {"a condition that is not logical stops the search at the record it was tested on",
         "KV_OVDF('PERSONS')\nPERSON('Ann', 10)\nPERSON('Bob', 40)\nKV_SEARABOUT('AGE')", 5004,
         "the condition gives 10 (number), not a logical value, in the search condition AGE",
         "{KV_TAR(), KV_GRN(), NAME}", "{.F., 1, \"Ann\"}"},
        {"so does a condition that is not logical when going on",
         "KV_OVDF('PERSONS')\nPERSON('Ann', 10)\nPERSON('Bob', 40)\nPERSON('Cy', 50)\n"
         "KV_SEARABOUT('IIF(AGE < 40, .F., AGE)')",
         5004, "the condition gives 40 (number)", "{KV_TAR(), KV_GRN(), NAME}",
         "{.F., 2, \"Bob\"}"},
        {"a condition that is not a text",
         "KV_OVDF('PERSONS')\nPERSON('Ann', 10)\nKV_SEARABOUT(30)", 5005,
         "KV_SEARABOUT of a number, not a condition text", "{KV_TAR(), KV_SYSMEM[19]}",
         "{.F., 30}"},
        {"a file name that is not a text opens nothing", "KV_OVDF(7)", 5002,
         "KV_OVDF of a number, not a file name", "{KV_GAVDFNAME(), KV_AREAS}", "{\"\", {}}"},
        {"a refused field leaves the others, and new records line up with them",
         "KV_NEWSUBSHELL('MIXED')\nKV_NEWVAR('A_C_1', 1)\nKV_NEWVAR('B_X_1', 1)\n"
         "KV_NEWVAR('C_N_1', 1)\nKV_NVDF('MIX', 'PEOPLE', 'FILE', 'MIXED', 'PEOPLE', 'FILE', "
         "'DATA')\nKV_OVDF('MIX')\nKV_ADDNR()",
         5001, "the field definition B_X_1 has the type \"X\"",
         "{KV_SYSMEM[9], KV_VARS[LEN(KV_VARS)][8]}",
         "{{{\"A\", \"C\", \"1\"}, {\"C\", \"N\", \"1\"}}, {\"\", 0}}"},
        {"a field with no name is refused",
         "KV_NEWSUBSHELL('NONAME')\nKV_NEWVAR('_C_1', 1)\nKV_NVDF('NN', 'PEOPLE', 'FILE', "
         "'NONAME', 'PEOPLE', 'FILE', 'DATA')\nKV_OVDF('NN')",
         5001, "the field definition _C_1 has no field name", "KV_SYSMEM[9]", "{}"},
        {"a field named by a number is refused, the others kept",
         "KV_NEWSUBSHELL('NUMS')\nKV_NEWVAR(5, 1)\nKV_NEWVAR('A_C_1', 1)\nKV_NVDF('NUM', "
         "'PEOPLE', 'FILE', 'NUMS', 'PEOPLE', 'FILE', 'DATA')\nKV_OVDF('NUM')",
         5001, "the field definition 5 is named by a number, not a text", "KV_SYSMEM[9]",
         "{{\"A\", \"C\", \"1\"}}"},
        {"a record for a file without a data subshell is not made, nor its id taken",
         "KV_NVDF('LOST', 'PEOPLE', 'FILE', 'DETAILS', 'NOSUCH', 'FILE', 'DATA')\n"
         "KV_OVDF('LOST')\nKV_ADDNR()",
         5003, "the virtual data file LOST has no data subshell",
         "{LEN(KV_VARS), KV_EC(), KV_GRC(), KV_GRN()}", "{2, 2, 0, 0}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::kv_on();
        run(testing::kPersons);
        errors.clear();
        run(c.script);
        ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : core::error_message(errors[0]));
        ASSERT_TRUE(errors[0].subcode);
        EXPECT_EQ(*errors[0].subcode, c.subcode);
        EXPECT_NE(core::error_message(errors[0]).find(c.message_part), std::string::npos)
            << core::error_message(errors[0]);
        EXPECT_EQ(shown(c.check), c.expected);
    }
}

// With a hook that goes on, a missing global is reported once with the
// condition's text, the failure that follows from it is reported as
// itself, and no third report repeats them as "not logical".
TEST_F(VdfTest, AnErrorInsideTheConditionIsNotReportedAgainAsNotLogical) {
    run("KV_OVDF('PERSONS')\nPERSON('Ann', 10)\nPERSON('Bob', 40)\nKV_SEARABOUT('AGE > LIMIT')");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(core::error_message(errors[0]),
              "Error BASE/1003  Variable does not exist: LIMIT, in the search condition "
              "AGE > LIMIT");
    for (const core::ErrorRecord& e : errors) {
        EXPECT_NE(e.subcode.value_or(0), 5004) << core::error_message(e);
        EXPECT_EQ(e.context, "the search condition AGE > LIMIT");
    }
    EXPECT_EQ(shown("{KV_TAR(), KV_GRN()}"), "{.F., 1}");
    // Outside the search nothing carries the condition any more.
    errors.clear();
    core::eval_text("LIMIT");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].context, "");
}

// A quiet error inside the condition (a division by zero gives 0) is
// passed over: a condition still logical lets the search go on, and one
// that is not logical for it is reported as such.
TEST_F(VdfTest, AQuietErrorInTheConditionIsPassedOver) {
    run("KV_OVDF('PERSONS')\nPERSON('Ann', 0)\nPERSON('Bob', 40)\nKV_SEARABOUT('AGE / AGE = 1')");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].gencode, core::gencode::ZeroDivisor);
    EXPECT_EQ(shown("{KV_TAR(), KV_GRN(), NAME}"), "{.T., 2, \"Bob\"}");

    errors.clear();
    run("KV_SEARABOUT('AGE / AGE')");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].gencode, core::gencode::ZeroDivisor);
    EXPECT_EQ(errors[1].subcode.value_or(0), 5004);
    EXPECT_EQ(shown("{KV_TAR(), KV_GRN()}"), "{.F., 1}");
}

TEST_F(VdfTest, TraceScreensClearInTheirColoursAndWaitForAKey) {
    auto capture = std::make_unique<core::CapturingConsole>();
    core::CapturingConsole* console = capture.get();
    core::set_console(std::move(capture));
    run("KV_VISIBLE := .T.\nKV_NVDF('F', 'A', 'S', 'SS', 'DA', 'DS', 'DSS')\n"
        "KV_OVDF('PERSONS')");
    const std::string transcript = console->transcript();
    core::set_console(nullptr);
    EXPECT_EQ(transcript,
              "[colour BG+/RB][clear]\n Creating New Virtual Data File...\n\n"
              "\n     File Name :F\n     Details in :A S SS\n     Data in :DA DS DSS[key]\n"
              "[colour BG+/RB][clear]\n Open Virtual Data File...\n  PERSONS\n     Details :"
              "\nNAME \nC \n20 \nAGE \nN \n3 [key]\n");
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kv::vdf
