// kvrun seen from outside: exit statuses, statements from standard input,
// the interactive session under a pseudo-terminal, the console file, the
// help.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "tests/support/files.hpp"
#include "tests/support/pseudo_terminal.hpp"
#include "tests/support/run_process.hpp"

namespace {

namespace fs = std::filesystem;
using kv::testing::read_file;
using kv::testing::run_process;

class KvrunTest : public ::testing::Test {
  protected:
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
    kv::testing::TempDir temp_dir{"kvrun_test."};
    const fs::path dir{temp_dir.path()};
};

TEST_F(KvrunTest, ExitStatusTellsHowTheRunEnded) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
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
        {"syntax error names the file and line",
         {},
         "PRINT(1)\nPRINT(1 +)\n",
         1,
         "script.kv:2, column 10"},
        {"unknown option", {"--nonsense"}, nullptr, 2, "unknown option --nonsense"},
        {"two scripts", {"a.kv", "b.kv"}, nullptr, 2, "one script at a time"},
        {"missing file", {"no-such-file.kv"}, nullptr, 2, "cannot read no-such-file.kv"},
        {"console needs a path", {"--console"}, nullptr, 2, "--console needs a path"},
        {"a directory", {"."}, nullptr, 2, "cannot read .: Is a directory"},
        {"a device that never ends",
         {"/dev/zero"},
         nullptr,
         2,
         "cannot read /dev/zero: longer than 64 MiB"},
        {"a log in no directory",
         {"--errorlog", "no-such-dir/ErrorLog.htm"},
         "PRINT(1)\n",
         2,
         "cannot write the error log no-such-dir/ErrorLog.htm: No such file or directory"},
        {"a log that is a directory",
         {"--errorlog", "."},
         "PRINT(1)\n",
         2,
         "cannot write the error log .: Is a directory"},
        {"console file in no directory",
         {"--console", "no-such-dir/console.txt"},
         "PRINT(1)\n",
         2,
         "kvrun: cannot write the console file no-such-dir/console.txt: No such file or "
         "directory"},
        {"console file that cannot be written",
         {"--console", "/dev/full"},
         "KV_ON()\nKV_VISIBLE := .T.\nKV_NEWSERVER(\"S1\", \"Slave\", \"000\")\n",
         2,
         "kvrun: cannot write the console file: No space left on device"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {KVRUN_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        if (c.script) argv.push_back(write("script.kv", c.script));
        auto r = run_process(argv, "", dir.string());
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
}

TEST_F(KvrunTest, StopsAtTheFirstRuntimeError) {
    auto r = run_process({KVRUN_PATH, write("s.kv", "PRINT(1)\nPRINT(UNKNOWN)\nPRINT(2)\n")}, "",
                         dir.string());
    EXPECT_EQ(r.out, "1\n");
}

TEST_F(KvrunTest, ReadsStatementsFromStandardInput) {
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
        if (i == 1500) script += "KV_NEWR('X()', 'Again')\n";
    }
    const std::string console = (dir / "console.txt").string();
    auto r = run_process({KVRUN_PATH, "--console", console}, script, dir.string());
    EXPECT_EQ(r.status, 0) << r.err;
    const auto differ = std::mismatch(r.out.begin(), r.out.end(), expected.begin(), expected.end());
    EXPECT_TRUE(r.out == expected)
        << "the output differs after " << r.out.substr(0, differ.first - r.out.begin()).size()
        << " bytes, at: " << std::string(differ.first, r.out.end()).substr(0, 40);
    const std::string text = read_file(console);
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
    EXPECT_EQ(r.out, "done\n");
    const std::string text = read_file(console);
    EXPECT_EQ(text.rfind("\n Creating New Server...\n\n\n SERVER NAME                : S\n", 0), 0u)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colours in a file";
}

TEST_F(KvrunTest, HelpTellsOptionsStatusesAndTheReference) {
    auto r = run_process({KVRUN_PATH, "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* part :
         {"usage: kvrun", "--console PATH", "--errorlog PATH", "--list", "--help", "Exit status",
          "  0  ", "  1  ", "  2  ", "docs/kvrun.md", "QUIT()"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " in:\n" << r.out;
}

TEST_F(KvrunTest, ListGivesEveryRoutineWithItsArguments) {
    auto r = run_process({KVRUN_PATH, "--list"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* line :
         {"\nSUBSTR(text, start, count)\n", "\nWHILE(condition, body)\n",
          "\nKV_NEWSERVER(name, type, eigenvalue)\n", "\nQUIT()\n", "\nMSGBOX(text, title)\n"})
        EXPECT_NE(("\n" + r.out).find(line), std::string::npos) << line;
    EXPECT_EQ(run_process({KVRUN_PATH, "--list", "x.kv"}).status, 2);
}

TEST_F(KvrunTest, QuitEndsTheScriptWithStatusZero) {
    auto r = run_process({KVRUN_PATH, write("s.kv", "PRINT(1)\nQUIT()\nPRINT(2)\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
}

// kvrun's interactive session on a pseudo-terminal, its history kept in the
// test's directory.
class Terminal : public kv::testing::Terminal {
  public:
    explicit Terminal(const std::string& cwd, const std::vector<std::string>& args = {})
        : kv::testing::Terminal(KVRUN_PATH, args, cwd, {{"XDG_STATE_HOME", cwd + "/state"}}) {}
};

// One line typed at the session's prompt: what must then appear, in order,
// before the next prompt, and what must not.
struct Typed {
    const char* line;
    std::vector<const char*> shows;
    const char* not_shown = nullptr;
};

void type_at_prompt(Terminal& t, const std::vector<Typed>& lines) {
    for (const auto& l : lines) {
        t.type(l.line);
        for (const char* text : l.shows)
            ASSERT_TRUE(t.wait_for(text)) << l.line << ":\n" << t.seen();
        const char* prompt = std::string_view(l.line).ends_with(";") ? "... " : "kv> ";
        ASSERT_TRUE(t.wait_for(prompt)) << l.line << ":\n" << t.seen();
        if (l.not_shown) {
            EXPECT_EQ(t.seen().find(l.not_shown), std::string::npos) << l.line << ":\n" << t.seen();
        }
    }
}

TEST_F(KvrunTest, InteractiveSessionGoesOnAfterAnError) {
    Terminal t(dir.string());
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("kv> ")) << t.seen();
    type_at_prompt(
        t, {
               // A statement's value is shown; an assignment is a statement too.
               {"x := 40 + ;", {}},
               {"1", {"41"}},
               // A runtime error deep in routines: reported with its call chain,
               // then the prompt; the routine's private name and frames are gone.
               {"ROUTINE(\"INNER\", {|| PRIVATE(\"P\", 1), NOSUCH})", {}, "Error"},
               {"ROUTINE(\"OUTER\", {|| INNER()})", {}, "Error"},
               {"OUTER()",
                {"Variable does not exist: NOSUCH", "in INNER", "in OUTER", "in MAIN, line 5"}},
               {"P", {"Variable does not exist: P"}, "in INNER"},
               // A syntax error, and an assignment written as a comparison.
               {"PRINT(1 +)", {"syntax error: unexpected ')'"}},
               {"y = 5", {"write Y := instead of Y ="}},
               // What was set before the mistakes is still there.
               {"PRINT(\"x is\", x + 1)", {"x is 42"}, "Error"},
           });
    t.type("QUIT()");
    EXPECT_EQ(t.status(), 0);
    // Without --errorlog a session writes no log.
    EXPECT_FALSE(fs::exists(dir / "ErrorLog.htm"));
}

// An error while another server is active (here in the arrival at the
// receiving server) leaves the sending server active again at the prompt.
TEST_F(KvrunTest, InteractiveSessionRestoresTheActiveServerAfterAnError) {
    Terminal t(dir.string());
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("kv> ")) << t.seen();
    type_at_prompt(
        t, {
               {"KV_ON()", {}, "Error"},
               {"KV_NEWSERVER('B', 'Slave', '002')", {}, "Error"},
               {"(KV_FLAG := 4, KV_FLAG3 := 3, KV_NEWVETO('ARRIVAL'), KV_NEWCIRCUIT('SYS'))",
                {},
                "Error"},
               {"(KV_NEWBRANCH('B1'), KV_NRESIS('ONARRIVE'), KV_RECVETO('ARRIVAL'))", {}, "Error"},
               {"ROUTINE('ARRIVED', {|| PRINT('arrived at', KV_AS), NOSUCH})", {}, "Error"},
               {"KV_NEWR('ARRIVED()', 'Circuits\\SYS\\B1\\ONARRIVE')", {}, "Error"},
               {"(KV_NEWSERVER('A', 'Master', '001'), KV_FLAG3 := 4, KV_NEWCONNECTION('TOB'))",
                {},
                "Error"},
               {"(KV_CONSET('D', 5), KV_CONSET('K', 6), KV_CONSET('P', 7), KV_CONSET('T', 8))",
                {},
                "Error"},
               {"(KV_CONSERVER('B'), KV_SCC('D', 'K', 'P', 'T'))", {".T."}, "Error"},
               {"PRINT('active', KV_AS)", {"active 2"}},
               {"KV_CCONNECT()", {"arrived at 1", "Variable does not exist: NOSUCH"}},
               {"PRINT('active again', KV_AS)", {"active again 2"}},
           });
    t.type("QUIT()");
    EXPECT_EQ(t.status(), 0);
}

// Ctrl-C stops an endless loop at its next call and the session goes on;
// at the prompt it drops the line being typed (a continued statement too).
TEST_F(KvrunTest, InteractiveSessionCtrlCStopsTheRunningStatement) {
    Terminal t(dir.string());
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("kv> ")) << t.seen();
    type_at_prompt(t, {{"n := 0", {"0"}}});
    ASSERT_TRUE(t.wait_for_line_editor());
    // The loop says when it has gone round a hundred times: a Ctrl-C before
    // the statement runs (while kvrun still goes from the editor to it) is
    // dropped as one typed at the prompt.
    t.type("WHILE({|| .T.}, {|| n := n + 1, IIF(n = 100, PRINT('looping'), NIL)})");
    ASSERT_TRUE(t.wait_for("looping\r\n")) << t.seen();
    t.press("\x03");
    ASSERT_TRUE(t.wait_for("Interrupted")) << t.seen();
    ASSERT_TRUE(t.wait_for("kv> ")) << t.seen();
    type_at_prompt(t, {{"n := 1 + ;", {}}});
    ASSERT_TRUE(t.wait_for_line_editor());
    t.press("NOSUCH");
    // Once the editor has echoed the keys it waits for more, and a Ctrl-C
    // then interrupts its wait.
    ASSERT_TRUE(t.wait_for("NOSUCH")) << t.seen();
    ASSERT_TRUE(t.wait_for_read_of_the_terminal());
    t.press("\x03");
    ASSERT_TRUE(t.wait_for("kv> ")) << t.seen();
    type_at_prompt(t, {{"PRINT('counted', n >= 100)", {"counted .T."}, "Error"}});
    t.type("QUIT()");
    EXPECT_EQ(t.status(), 0);
}

TEST_F(KvrunTest, InteractiveSessionEndsAtTheEndOfInput) {
    Terminal t(dir.string());
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("kv> ")) << t.seen();
    t.type("NOSUCH");
    ASSERT_TRUE(t.wait_for("kv> ")) << t.seen();
    ASSERT_TRUE(t.wait_for_line_editor());
    t.press("\x04");  // Ctrl-D on an empty line
    EXPECT_EQ(t.status(), 0);
}

}  // namespace

namespace {

// Output that went nowhere is said, and the status says the run failed.
TEST_F(KvrunTest, OutputThatCannotBeWrittenFailsTheRun) {
    const std::string script = write("s.kv", "PRINT('lost')\nPRINT('never')\n");
    auto r = run_process({"/bin/sh", "-c", std::string(KVRUN_PATH) + " " + script + " >/dev/full"},
                         "", dir.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Write error: PRINT: standard output: No space left on device"),
              std::string::npos)
        << r.err;
}

// Input that never ends a line is refused, not read until memory is gone.
TEST_F(KvrunTest, StandardInputWithoutLineEndsIsRefused) {
    // 64 MiB read under the sanitizers on a loaded machine: minutes allowed.
    auto r = run_process({"/bin/sh", "-c", std::string(KVRUN_PATH) + " </dev/zero"}, "",
                         dir.string(), 180);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kvrun: line 1 of standard input is longer than 64 MiB\n");
}

// A statement continued over many lines parses in time linear in its
// length. Line numbers were found by a walk over every line before: 39 s
// for 300,000 lines, about 2.5 minutes for these 600,000 in the optimised
// build, against a fraction of a second now and a few seconds under the
// sanitizers. The limit sits between, far enough from both for a loaded
// machine.
TEST_F(KvrunTest, StatementOverManyLinesParses) {
    std::string script = "l := {0;\n";
    for (int i = 1; i < 600000; ++i) script += ", " + std::to_string(i) + ";\n";
    script += "}\nPRINT(LEN(l), l[600000])\n";
    auto r = run_process({KVRUN_PATH, write("s.kv", script)}, "", dir.string(), 90);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "600000 599999\n") << r.err;
}

#if !defined(__SANITIZE_ADDRESS__)
// Memory that runs out is a runtime error, not an abort. (The sanitizers
// reserve more address space than the limit allows, and report instead.)
TEST_F(KvrunTest, MemoryThatRunsOutIsARuntimeError) {
    const std::string script =
        write("s.kv",
              "l := {}\n"
              "ROUTINE(\"FILL\", {|d| IIF(d = 0, APPEND(l, SPACE(60000000)), "
              "(FILL(d - 1), FILL(d - 1)))})\n"
              "FILL(6)\nPRINT('not reached')\n");
    auto r = run_process(
        {"/bin/sh", "-c", "ulimit -v 1000000; exec " + std::string(KVRUN_PATH) + " " + script}, "",
        dir.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Not enough memory: SPACE"), std::string::npos) << r.err;
}
#endif

}  // namespace
