// Shared set-up of the table layer tests: a fresh temporary directory, an
// error hook that records errors instead of ending the process, every work
// area closed afterwards, and helpers that build table bytes by hand.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/dbf/dbf.hpp"
#include "kvlib/dbf/shared_table.hpp"

namespace kv::dbf::testing {

namespace fs = std::filesystem;

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class TableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kv-dbf-XXXXXX";
        ASSERT_TRUE(::mkdtemp(tmpl));
        dir = tmpl;
        errors.clear();
        core::set_error_hook([this](const core::ErrorRecord& e) {
            errors.push_back(e);
            core::Value quiet;
            return core::quiet_error_result(e, quiet) ? quiet : core::Value();
        });
    }
    void TearDown() override {
        close_all();
        set_lock_wait(std::chrono::milliseconds(2000));
        core::set_error_hook(nullptr);
        fs::remove_all(dir);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // The message of every error reported so far, one a line.
    std::string messages() const {
        std::string m;
        for (const auto& e : errors) m += core::error_message(e) + "\n";
        return m;
    }

    std::string dir;
    std::vector<core::ErrorRecord> errors;
};

}  // namespace kv::dbf::testing
