// Runs a program as a child process with a time limit, feeding its standard
// input and collecting its standard output and error: for tests that look
// at a program from the outside.
#pragma once

#include <functional>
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

// The same for a function run in a forked child of the test itself, for
// code that ends its process. A function that returns ends the child with
// status 99.
ProcessResult run_forked(const std::function<void()>& body, const std::string& input = "",
                         int seconds = 30);

// How many times `part` stands in `text`, overlapping ones counted.
inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

}  // namespace kv::testing
