// The script test driver: runs one tests/scripts/**/*.kv file with kvrun and
// compares what it prints with the file's expectations.
//
//   // expect: TEXT                 the next line of standard output
//   // expect runtime error: TEXT   kvrun ends with status 1 and its standard
//                                   error holds a line containing TEXT
//   // expect exit: N               kvrun ends with status N
//
// The script runs in a fresh temporary directory (removed afterwards) with
// an empty standard input, KVTEST_DIR naming the script's directory
// and KVTEST_KVRUN the kvrun binary (for scripts that start other kvruns).
// A run longer than the time limit is killed and fails.
//
//   kvscript_test KVRUN SCRIPT [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_process.hpp"

namespace fs = std::filesystem;

namespace {

struct Expectations {
    std::vector<std::pair<int, std::string>> lines;  // script line, expected text
    std::string runtime_error;
    int runtime_error_line = 0;
    int exit_status = 0;
};

Expectations read_expectations(const std::string& path) {
    Expectations e;
    std::ifstream in(path);
    std::string line;
    int n = 0;
    const std::string out_mark = "// expect: ";
    const std::string out_mark_empty = "// expect:";
    const std::string err_mark = "// expect runtime error: ";
    const std::string exit_mark = "// expect exit: ";
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t p;
        if ((p = line.find(err_mark)) != std::string::npos) {
            e.runtime_error = line.substr(p + err_mark.size());
            e.runtime_error_line = n;
            e.exit_status = 1;
        } else if ((p = line.find(exit_mark)) != std::string::npos) {
            e.exit_status = std::atoi(line.c_str() + p + exit_mark.size());
        } else if ((p = line.find(out_mark)) != std::string::npos) {
            e.lines.emplace_back(n, line.substr(p + out_mark.size()));
        } else if ((p = line.find(out_mark_empty)) != std::string::npos &&
                   line.find_first_not_of(' ', p + out_mark_empty.size()) == std::string::npos) {
            e.lines.emplace_back(n, "");
        }
    }
    return e;
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t end = s.find('\n', pos);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kvscript_test KVRUN SCRIPT [SECONDS]\n");
        return 2;
    }
    const std::string kvrun = fs::absolute(argv[1]).string();
    const std::string script = fs::absolute(argv[2]).string();
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;

    Expectations want = read_expectations(script);
    char tmpl[] = "/tmp/kvscript.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path dir = tmpl;
    // The child inherits these.
    setenv("KVTEST_DIR", fs::path(script).parent_path().c_str(), 1);
    setenv("KVTEST_KVRUN", kvrun.c_str(), 1);
    kv::testing::ProcessResult got =
        kv::testing::run_process({kvrun, script}, "", dir.string(), seconds);
    std::error_code ec;
    fs::remove_all(dir, ec);

    bool ok = true;
    auto fail = [&](const std::string& what) {
        if (ok) std::cout << script << ":\n";
        ok = false;
        std::cout << "  " << what << "\n";
    };
    if (got.timed_out) fail("killed after " + std::to_string(seconds) + " s");

    std::vector<std::string> out = split_lines(got.out);
    const std::size_t n = std::max(out.size(), want.lines.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (i < out.size() && i < want.lines.size() && out[i] == want.lines[i].second) continue;
        std::ostringstream m;
        m << "output line " << (i + 1);
        if (i < want.lines.size()) m << " (expected at script line " << want.lines[i].first << ")";
        m << ":\n    expected: "
          << (i < want.lines.size() ? "\"" + want.lines[i].second + "\"" : "(no more output)")
          << "\n    actual:   " << (i < out.size() ? "\"" + out[i] + "\"" : "(no more output)");
        fail(m.str());
        break;
    }

    if (got.status != want.exit_status)
        fail("exit status " + std::to_string(got.status) + ", expected " +
             std::to_string(want.exit_status));
    if (!want.runtime_error.empty() && got.err.find(want.runtime_error) == std::string::npos)
        fail("standard error does not hold \"" + want.runtime_error + "\" (script line " +
             std::to_string(want.runtime_error_line) + ")");
    if (!ok && !got.err.empty()) std::cout << "  standard error:\n" << got.err << "\n";
    return ok ? 0 : 1;
}
