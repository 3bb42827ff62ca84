// Helpers of the error-system tests: temporary directories, whole files and
// the log's fixed texts. Child processes come from tests/support/run_process.
#pragma once

#include <filesystem>
#include <string>

namespace kv::errors::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// The style text of the log, and the log's header as a new log file begins.
extern const std::string kLogStyleText;
extern const std::string kLogHeader;

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

// The log with the date and time of every entry replaced by "MM/DD/YY" and
// "HH:MM:SS", after checking that each has the right shape; for logs written
// with the real clock.
std::string mask_dates(const std::string& log);

}  // namespace kv::errors::test
