// The runtime fixture over a temporary directory for shared tables, with
// the console captured: for in-process tests of the table layer and the
// exchange. The tables are closed and the lock wait put back when a test
// ends, so that the next test meets neither.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "kvlib/core/console.hpp"
#include "kvlib/dbf/dbf.hpp"
#include "kvlib/dbf/table.hpp"
#include "tests/support/files.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::core::testing {

class SharedTablesTest : public RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        auto capture = std::make_unique<CapturingConsole>();
        console = capture.get();
        set_console(std::move(capture));
    }
    void TearDown() override {
        dbf::close_all();
        dbf::set_lock_wait(std::chrono::milliseconds(2000));
        set_console(nullptr);
        RuntimeTest::TearDown();
    }

    kv::testing::TempDir temp_dir{"kv-shared-"};
    const std::string dir{temp_dir.path()};
    CapturingConsole* console = nullptr;  // what the test's runtime printed
};

}  // namespace kv::core::testing
