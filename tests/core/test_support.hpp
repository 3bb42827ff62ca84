// Shared fixture of the core tests: a fresh KV_ON, every routine registered,
// and an error hook that records errors instead of ending the process.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/kvlib.hpp"

namespace kv::core::testing {

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool installed = false;
        if (!installed) {
            kv::install_routines();
            installed = true;
        }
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
