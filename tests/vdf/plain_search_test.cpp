// The search of a plain condition (comparisons of fields and constants),
// which loads only the fields it reads and decides the condition without
// the general evaluation, against the general search the walk mode makes:
// each case leaves the same record current, the same value in every field
// global, the same result, and hands the hook the same errors, seen with
// the same record and fields loaded.
#include <string>
#include <vector>

#include "kvlib/core/store.hpp"
#include "kvlib/vdf/records.hpp"
#include "tests/vdf/fixture.hpp"

namespace kv::vdf {
namespace {

using testing::run;
using testing::shown;
using testing::VdfTest;

// Ann 10, Bob 40, Cy 50, Di 20, the first loaded (so that a field a
// search failed to load shows); routines that make a condition call code.
constexpr const char* kFourPeople = R"(
KV_OVDF("PERSONS")
PERSON("Ann", 10)
PERSON("Bob", 40)
PERSON("Cy", 50)
PERSON("Di", 20)
ROUTINE("ID", {|x| x})
ROUTINE("GROW", {|x| KV_ADDNR(), x})
ROUTINE("SHADOWED", {|age| KV_SEARABOUT("AGE > 30")})
KV_GOTOFR()
KV_LR()
)";

struct Case {
    const char* name;
    const char* script;  // run after kFourPeople
    Value hook_returns;  // what the hook gives back for an error that is not quiet
    const char* expected;
};

// What a search left: the transcript of the state and of each error as
// the hook saw it.
std::string outcome(matter::LookupMode mode, const Case& c) {
    matter::set_lookup_mode(mode);
    core::kv_on();
    run(testing::kPersons);
    run(kFourPeople);
    std::string seen;
    core::set_error_hook([&](const core::ErrorRecord& e) {
        const Value* name = core::lookup("NAME");
        const Value* age = core::lookup("AGE");
        seen += " [" + core::error_message(e) + " at " + core::show_value(kv_grn()) + " " +
                (name ? core::show_value(*name) : "-") + " " +
                (age ? core::show_value(*age) : "-") + "]";
        Value quiet;
        return core::quiet_error_result(e, quiet) ? quiet : c.hook_returns;
    });
    run(c.script);
    core::set_error_hook(nullptr);
    return shown("{KV_TAR(), KV_GRN(), KV_GRC(), NAME, AGE}") + seen;
}

TEST_F(VdfTest, APlainConditionSearchesAsTheGeneralOneDoes) {
    const Case cases[] = {
        {"found in the middle: every field of the found record loaded", "KV_SEARABOUT('AGE > 30')",
         Value(), "{.T., 2, 4, \"Bob\", 40}"},
        {"going on from there", "KV_SEARABOUT('AGE > 30')\nKV_SEAROTHER()", Value(),
         "{.T., 3, 4, \"Cy\", 50}"},
        {"nothing found: the last record current and loaded", "KV_SEARABOUT('AGE > 99')", Value(),
         "{.F., 4, 4, \"Di\", 20}"},
        {"found at the first record", "KV_GOTOLR()\nKV_SEARABOUT('AGE < 30')", Value(),
         "{.T., 1, 4, \"Ann\", 10}"},
        {"the other field read, the constant first", "KV_SEARABOUT(\"'Cy' = NAME\")", Value(),
         "{.T., 3, 4, \"Cy\", 50}"},
        {".AND., .OR. and .NOT.",
         "KV_SEARABOUT(\".NOT. (AGE < 30 .OR. NAME == 'Bob') .AND. AGE >= 50\")", Value(),
         "{.T., 3, 4, \"Cy\", 50}"},
        {"a constant condition", "KV_SEARABOUT('.T.')", Value(), "{.T., 1, 4, \"Ann\", 10}"},
        {"a field that is logical",
         "KV_GOTOFR()\nKV_LR()\nAGE := .F.\nKV_UR()\n"
         "KV_GOTONR()\nKV_LR()\nAGE := .T.\nKV_UR()\nKV_SEARABOUT('AGE')",
         Value(), "{.T., 2, 4, \"Bob\", .T.}"},
        {"an operand of the wrong kind: the hook sees the record loaded whole",
         "KV_GOTOFR()\nKV_LR()\nNAME := 7\nKV_UR()\nKV_SEARABOUT(\"AGE > 30 .AND. NAME = 'Cy'"
         " .OR. NAME = 'x'\")",
         Value(),
         "{.F., 1, 4, 7, 10} [Error BASE/1079  Argument error: = (number and text), in the "
         "search condition AGE > 30 .AND. NAME = 'Cy' .OR. NAME = 'x' at 1 7 10] [Error BASE/1078  "
         "Argument error: .OR. (nothing), in the search condition AGE > 30 .AND. NAME = 'Cy' "
         ".OR. NAME = 'x' at 1 7 10]"},
        {"a hook that returns false: the search goes on",
         "KV_GOTOFR()\nKV_GOTONR()\nKV_LR()\nAGE := 'old'\nKV_UR()\nKV_SEARABOUT('AGE > 45')",
         Value::logical(false),
         "{.T., 3, 4, \"Cy\", 50} [Error BASE/1084  Argument error: > (text and number), in "
         "the search condition AGE > 45 at 2 \"Bob\" \"old\"]"},
        {"a hook that returns true: its record is found",
         "KV_GOTOFR()\nKV_GOTONR()\nKV_LR()\nAGE := 'old'\nKV_UR()\nKV_SEARABOUT('AGE > 45')",
         Value::logical(true),
         "{.T., 2, 4, \"Bob\", \"old\"} [Error BASE/1084  Argument error: > (text and "
         "number), in the search condition AGE > 45 at 2 \"Bob\" \"old\"]"},
        {"a value that is not logical", "KV_SEARABOUT('NAME')", Value(),
         "{.F., 1, 4, \"Ann\", 10} [Error KVLIB/5004  Argument error: the condition gives "
         "\"Ann\" (text), not a logical value, in the search condition NAME at 1 \"Ann\" 10]"},
        {"a variable that is no field", "OLDEST := 45\nKV_SEARABOUT('AGE > OLDEST')", Value(),
         "{.T., 3, 4, \"Cy\", 50}"},
        {"a variable that does not exist", "KV_SEARABOUT('AGE > NOSUCH')", Value(),
         "{.F., 1, 4, \"Ann\", 10} [Error BASE/1003  Variable does not exist: NOSUCH, in "
         "the search condition AGE > NOSUCH at 1 \"Ann\" 10] [Error BASE/1084  Argument error: > "
         "(number and nothing), in the search condition AGE > NOSUCH at 1 \"Ann\" 10]"},
        {"a condition that calls a routine", "KV_SEARABOUT('ID(AGE) > 30')", Value(),
         "{.T., 2, 4, \"Bob\", 40}"},
        {"a condition that adds a record each time: the records counted at the start",
         "KV_SEARABOUT('GROW(AGE) > 99')", Value(), "{.F., 8, 8, \"Di\", 20}"},
        {"a field shadowed by a private name of the routine that searches", "SHADOWED(50)", Value(),
         "{.T., 1, 4, \"Ann\", 10}"},
        {"a count beyond the records held: the last one counted current, the last held "
         "loaded",
         "KV_SYSMEM[14] := 9\nKV_SEARABOUT('AGE > 99')", Value(), "{.F., 9, 9, \"Di\", 20}"},
        {"a field that names a table: its load replaces the table the search reads",
         "KV_SYSMEM[9] := {{'NAME', 'C', '20'}, {'AGE', 'N', '3'}, {'KV_VARS', 'C', '1'}}\n"
         "KV_SEARABOUT('AGE > 30')",
         Value(),
         "{.F., 4, 4, \"Ann\", 10} [Error KVLIB/2002  Argument error: KV_VARS holds a text, "
         "not a list, in the search condition AGE > 30 at 2 \"Ann\" 10]"},
        {"a record whose value is no list reads as blank fields",
         "KV_VARS[LEN(KV_VARS)][8] := 5\nKV_SEARABOUT('NAME = \"\" .AND. AGE = 0')", Value(),
         "{.T., 4, 4, \"\", 0}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string general = outcome(matter::LookupMode::Walk, c);
        EXPECT_EQ(general, c.expected);
        EXPECT_EQ(outcome(matter::LookupMode::Indexed, c), general);
    }
}

}  // namespace
}  // namespace kv::vdf
