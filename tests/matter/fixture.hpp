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

namespace kv::matter::testing {

inline void run(std::string_view script) {
    core::ProgramRef p = core::parse_script(script);
    ASSERT_TRUE(p) << script;
    core::run_script(*p, "MAIN");
}

class MatterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool installed = false;
        if (!installed) {
            kv::install_routines();
            installed = true;
        }
        set_lookup_mode(LookupMode::Indexed);
        core::kv_on();
    }
    void TearDown() override { set_lookup_mode(LookupMode::Indexed); }
};

}  // namespace kv::matter::testing
