// Helpers of the error-system tests: the log's fixed texts and its dates
// masked. Temporary directories and whole files come from
// tests/support/files.hpp, child processes from tests/support/run_process.hpp.
#pragma once

#include <string>

namespace kv::errors::test {

// The style text of the log, and the log's header as a new log file begins.
extern const std::string kLogStyleText;
extern const std::string kLogHeader;

// The log with the date and time of every entry replaced by "MM/DD/YY" and
// "HH:MM:SS", after checking that each has the right shape; for logs written
// with the real clock.
std::string mask_dates(const std::string& log);

}  // namespace kv::errors::test
