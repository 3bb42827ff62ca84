// A program started in the background for a test that talks to it while it
// runs: its standard output and error go to a file the test can read at any
// time, and it is ended by its id (SIGKILL) when the test lets go of it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kv::testing {

class BackgroundProcess {
  public:
    // Starts args[0] (a path) with the arguments in `dir`; `env` is added to
    // the environment the test has. The program is killed too if the
    // thread that started it ends first (the test killed from outside), so
    // start it from a thread that outlives it.
    BackgroundProcess(const std::vector<std::string>& args, const std::filesystem::path& dir,
                      const std::filesystem::path& out,
                      const std::vector<std::pair<std::string, std::string>>& env = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // The exit status (128 + signal), or -1 after `limit`, when it is killed.
    int finish(std::chrono::seconds limit = std::chrono::seconds(40));
    void signal(int sig);
    // Kills it by its id and waits for it: its status, 128 + SIGKILL.
    int kill();
    // Whether it has not been waited for yet (it may have ended meanwhile).
    bool running() const { return pid_ > 0; }
    // What it wrote so far.
    std::string output() const;
    // Waits until its output holds `part` (true), it ended, or `limit` passed.
    bool wait_for_output(const std::string& part,
                         std::chrono::seconds limit = std::chrono::seconds(60));

  private:
    pid_t pid_ = -1;
    std::filesystem::path out_;
};

}  // namespace kv::testing
