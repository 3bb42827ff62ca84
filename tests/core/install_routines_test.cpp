// Installing KVLIB's routines a second time: a program part or a test may
// call kv::install_routines() again, and what was put in place since the
// first call (a routine replaced, the work areas a test set) stays.
#include <gtest/gtest.h>

#include <string>

#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/kvlib.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace {

using kv::core::Value;

TEST(InstallRoutines, ASecondCallLeavesWhatWasReplacedSinceTheFirst) {
    kv::install_routines();
    kv::core::kv_on();
    ASSERT_EQ(std::string(kv::core::eval_text("ALLTRIM('  x  ')").as_text()), "x");

    const kv::core::testing::KeepsRoutine alltrim("ALLTRIM");
    const kv::core::testing::KeepsWorkAreas work_areas;
    kv::core::register_routine("ALLTRIM", [](kv::core::Args) { return Value::text("replaced"); });
    kv::core::WorkAreas areas;
    areas.current_alias = [] { return std::string("MINE"); };
    kv::core::set_work_areas(std::move(areas));

    kv::install_routines();
    kv::core::kv_on();
    EXPECT_EQ(std::string(kv::core::eval_text("ALLTRIM('  x  ')").as_text()), "replaced");
    ASSERT_TRUE(kv::core::work_areas().current_alias);
    EXPECT_EQ(kv::core::work_areas().current_alias(), "MINE");
}

}  // namespace
