// The runtime fixture of the in-process tests: a fresh KV_ON, every routine registered,
// and an error hook that records errors instead of ending the process.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/kvlib.hpp"

namespace kv::core::testing {

// Runs a script as kvrun would, in a frame named MAIN.
inline void run(std::string_view script) {
    ProgramRef p = parse_script(script);
    ASSERT_TRUE(p) << script;
    run_script(*p, "MAIN");
}

class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kv::install_routines();
        errors.clear();
        set_error_hook([this](const ErrorRecord& e) {
            errors.push_back(e);
            Value quiet;
            return quiet_error_result(e, quiet) ? quiet : Value();
        });
        kv_on();
    }
    void TearDown() override { set_error_hook(nullptr); }

    std::vector<ErrorRecord> errors;
};

}  // namespace kv::core::testing
