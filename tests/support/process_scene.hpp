// A fixture for tests whose processes share one temporary directory: they
// run in it and write their output into it (BackgroundProcess), the test
// waits for what their files show, and every process still running at the
// end is ended by its id before the directory goes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/background_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_process.hpp"

namespace kv::testing {

class ProcessScene : public ::testing::Test {
  protected:
    void TearDown() override { procs.clear(); }
    // Starts a program whose output goes to dir/NAME.out.
    BackgroundProcess& start(const std::vector<std::string>& args, const std::string& name,
                             const std::vector<std::pair<std::string, std::string>>& env = {}) {
        procs.push_back(std::make_unique<BackgroundProcess>(args, dir, dir / (name + ".out"), env));
        return *procs.back();
    }
    // Waits until the file in dir holds `text` `times` times; false after
    // `limit`.
    bool wait_file(const std::string& name, const std::string& text, int times = 1,
                   std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (count_of(read_file(dir / name), text) < times) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::string file(const std::string& name) const { return read_file(dir / name); }
    void write(const std::string& name, const std::string& text) const {
        write_file(dir / name, text);
    }

    kv::testing::TempDir temp_dir{"kv-scene."};
    const std::filesystem::path dir{temp_dir.path()};
    std::vector<std::unique_ptr<BackgroundProcess>> procs;
};

}  // namespace kv::testing
