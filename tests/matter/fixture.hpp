// Shared set-up of the matter tests: a fresh runtime with every routine
// registered, and scripts run as an application would run them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kvlib/core/eval.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/kvlib.hpp"
#include "kvlib/matter/lookup.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::matter::testing {

using core::testing::run;

class MatterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kv::install_routines();
        set_lookup_mode(LookupMode::Indexed);
        core::kv_on();
    }
    void TearDown() override { set_lookup_mode(LookupMode::Indexed); }
};

}  // namespace kv::matter::testing
