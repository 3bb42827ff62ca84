// Shared set-up of the virtual data file tests: a fresh runtime with every
// routine registered, an error hook that records errors and lets the
// program go on (so that what an operation does after reporting can be
// seen), and the file PERSONS with fields NAME C 20 and AGE N 3.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/kvlib.hpp"
#include "kvlib/matter/lookup.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::vdf::testing {

inline constexpr const char* kPersons = R"(
KV_NEWSERVER("S1", "Slave", "000")
KV_FLAG := 1
KV_FLAG2 := 1
KV_NEWATOM("PEOPLE")
KV_NEWSHELL("FILE")
KV_NEWSUBSHELL("DETAILS")
KV_NEWVAR("NAME_C_20", 1)
KV_NEWVAR("AGE_N_3", 1)
KV_NEWSUBSHELL("DATA")
KV_NVDF("PERSONS", "PEOPLE", "FILE", "DETAILS", "PEOPLE", "FILE", "DATA")
ROUTINE("PERSON", {|n, a| KV_ADDNR(), KV_LR(), NAME := n, AGE := a, KV_UR()})
)";

using core::testing::run;

inline std::string shown(std::string_view text) {
    return core::show_value(core::eval_text(text));
}

// The runtime fixture (every routine, errors recorded and the program going
// on) with the file PERSONS made, looking up through the index.
class VdfTest : public core::testing::RuntimeTest {
  protected:
    void SetUp() override {
        matter::set_lookup_mode(matter::LookupMode::Indexed);
        RuntimeTest::SetUp();
        run(kPersons);
    }
    void TearDown() override {
        RuntimeTest::TearDown();
        matter::set_lookup_mode(matter::LookupMode::Indexed);
    }
};

}  // namespace kv::vdf::testing
