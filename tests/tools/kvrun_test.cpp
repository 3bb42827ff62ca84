// kvrun seen from outside: exit statuses, statements from standard input,
// the console file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/tools/run_process.hpp"

namespace {

namespace fs = std::filesystem;
using kv::testing::run_process;

class KvrunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to the literal: mkdtemp writes the name it chose over the
        // X's.
        char tmpl[] = "/tmp/kvrun_test.XXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its directory.
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    // Returns the full path, so the file is found whatever directory kvrun is started in. The
    // unnamed stream closes at the end of its statement, so the text is on file before the path is
    // used.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
    // A file that cannot be opened gives an empty string, so a missing console file shows up as a
    // failed search in the test.
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir;
};

TEST_F(KvrunTest, ExitStatusTellsHowTheRunEnded) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Null where the command line alone decides the outcome; then no script file is written or
        // passed.
        const char* script;
        int status;
        const char* err;  // a part of standard error
    } cases[] = {
        {"end of script", {}, "PRINT(1)\n", 0, ""},
        {"runtime error",
         {},
         "PRINT(1)\nPRINT(UNKNOWN)\nPRINT(2)\n",
         1,
         "Variable does not exist: UNKNOWN"},
        {"syntax error names the line", {}, "PRINT(1)\nPRINT(1 +)\n", 1, "line 2"},
        {"unknown option", {"--nonsense"}, nullptr, 2, "unknown option --nonsense"},
        {"two scripts", {"a.kv", "b.kv"}, nullptr, 2, "one script at a time"},
        {"missing file", {"no-such-file.kv"}, nullptr, 2, "cannot read no-such-file.kv"},
        {"console needs a path", {"--console"}, nullptr, 2, "--console needs a path"},
        {"a directory", {"."}, nullptr, 2, "cannot read .: Is a directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {KVRUN_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        if (c.script) argv.push_back(write("script.kv", c.script));
        // Started in the test's directory, where the relative names of the cases, such as
        // no-such-file.kv, are looked up.
        auto r = run_process(argv, "", dir.string());
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        // An empty `err` is found in whatever was written, so the first case checks its status
        // alone.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        // Status 2 means kvrun refused the command line or could not read the script. The first
        // line break must then be the last character: one line and nothing after it.
        if (c.status == 2) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
}

TEST_F(KvrunTest, StopsAtTheFirstRuntimeError) {
    auto r = run_process({KVRUN_PATH, write("s.kv", "PRINT(1)\nPRINT(UNKNOWN)\nPRINT(2)\n")}, "",
                         dir.string());
    // The output from before the error is kept, and the 2 of the statement after it must not
    // appear.
    EXPECT_EQ(r.out, "1\n");
}

TEST_F(KvrunTest, ReadsStatementsFromStandardInput) {
    // The first statement runs over two lines, so x is 20 + 1 = 21 and 42 is printed. A blank line
    // and a comment are passed over, and the last statement has no line break at its end.
    auto r = run_process({KVRUN_PATH}, "x := 20 +;\n 1\nPRINT(x * 2)\n\n// nothing\nPRINT('end')");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "42\nend\n");  // no prompt and no echo when not on a terminal
}

// When the statements come from standard input, so would the keys of the
// trace screens' key waits: those must not eat the script. Longer than one
// buffer of standard input, so that the wait finds unread statements there.
TEST_F(KvrunTest, TraceKeyWaitsLeaveAScriptOnStandardInputAlone) {
    std::string script = "KV_ON()\nKV_VISIBLE := .T.\nKV_NEWSERVER('S', 'Slave', '000')\n";
    std::string expected;
    for (int i = 1; i <= 3000; ++i) {
        script += "PRINT(" + std::to_string(i) + ")\n";
        expected += std::to_string(i) + "\n";
        // The second key wait comes in the middle of the script: 1500 lines of 12 characters,
        // 18,000 in all, still follow it. A wait that took even one of them would change the
        // output.
        if (i == 1500) script += "KV_NEWR('X()', 'Again')\n";
    }
    const std::string console = (dir / "console.txt").string();
    auto r = run_process({KVRUN_PATH, "--console", console}, script, dir.string());
    EXPECT_EQ(r.status, 0) << r.err;
    // Finds the first difference, so that a failure shows its place and 40 characters from there
    // and not two texts of 3000 lines.
    const auto differ = std::mismatch(r.out.begin(), r.out.end(), expected.begin(), expected.end());
    EXPECT_TRUE(r.out == expected)
        << "the output differs after " << r.out.substr(0, differ.first - r.out.begin()).size()
        << " bytes, at: " << std::string(differ.first, r.out.end()).substr(0, 40);
    // Both trace screens must be in the console file; otherwise the output could be right just
    // because no wait was reached.
    const std::string text = slurp(console);
    EXPECT_NE(text.find(" Creating New Server..."), std::string::npos) << text;
    EXPECT_NE(text.find(" RESISTANCE ADDRESS           : Again"), std::string::npos) << text;
}

TEST_F(KvrunTest, ConsoleOutputGoesToTheConsoleFile) {
    const std::string console = (dir / "console.txt").string();
    auto r = run_process({KVRUN_PATH, "--console", console,
                          write("s.kv",
                                "KV_ON()\nKV_VISIBLE := .T.\nKV_NEWSERVER('S', 'Slave', "
                                "'000')\nPRINT('done')\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The trace screen must stay out of standard output, which holds what the script prints.
    EXPECT_EQ(r.out, "done\n");
    const std::string text = slurp(console);
    // rfind with position 0 matches at the start alone, so nothing may come before the screen's
    // first line break.
    EXPECT_EQ(text.rfind("\n Creating New Server...\n\n\n SERVER NAME                : S\n", 0), 0u)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colours in a file";
}

}  // namespace
