// Helpers of the error-system tests: temporary directories, whole files,
// and processes (a forked child running a function, or a program) whose
// exit status and output are collected within a time limit.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    bool timed_out = false;
    std::string out, err;
};

// Runs `body` in a forked child; a body that returns ends the child with
// status 99, so a report that fails to end the process shows.
Outcome run_child(const std::function<void()>& body, int seconds = 20);

// Runs a program with arguments in a working directory, standard input from
// /dev/null.
Outcome run_program(const std::vector<std::string>& argv, const std::string& cwd, int seconds = 20);

// The log with the date and time of every entry replaced by "MM/DD/YY" and
// "HH:MM:SS", after checking that each has the right shape; for logs written
// with the real clock.
std::string mask_dates(const std::string& log);

}  // namespace kv::errors::test
