// Runs a program as a child process with a time limit, feeding its standard
// input and collecting its standard output and error: for tests that look
// at a program from the outside.
#pragma once

#include <string>
#include <vector>

namespace kv::testing {

struct ProcessResult {
    std::string out, err;
    int status = -1;  // exit status, or 128 + signal
    bool timed_out = false;
};

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = "",
                          const std::string& cwd = "", int seconds = 30);

}  // namespace kv::testing
