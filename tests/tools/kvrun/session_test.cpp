// kvrun's interactive session as a user meets it, on a pseudo-terminal: the
// banner and HELP, Tab completion, the history kept between sessions, a
// statement continued after an open bracket or a trailing operator, the
// short reports of syntax and runtime errors, the error log only when named,
// and Ctrl-C ending SLEEPMS and a key wait. Also `--list NAME`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvlib/version.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pseudo_terminal.hpp"
#include "tests/support/run_process.hpp"

namespace {

namespace fs = std::filesystem;
using kv::testing::read_file;
using kv::testing::run_process;

// A session in `dir`; its history under dir/state unless `env` says else.
class Session : public kv::testing::Terminal {
  public:
    // A non-empty `env` replaces the default list whole, so a caller that passes one must say
    // itself where the history goes.
    explicit Session(const std::string& dir, const std::vector<std::string>& args = {},
                     const std::vector<std::pair<std::string, std::string>>& env = {})
        : kv::testing::Terminal(
              KVRUN_PATH, args, dir,
              env.empty() ? std::vector<std::pair<std::string, std::string>>{{"XDG_STATE_HOME",
                                                                              dir + "/state"}}
                          : env) {}
    // Types a line and waits for each text in turn, then for the prompt.
    void enter(const std::string& line, const std::vector<std::string>& shows,
               const std::string& prompt = "kv> ") {
        // QUIT() is not sent through here but with type() alone: kvrun ends at it, and no further
        // prompt comes to wait for.
        type(line);
        // A failed ASSERT returns from enter() and not from the test that called it, so the test's
        // next steps still run and may fail in turn.
        for (const std::string& text : shows)
            ASSERT_TRUE(wait_for(text)) << line << ":\n" << seen();
        ASSERT_TRUE(wait_for(prompt)) << line << ":\n" << seen();
    }
};

// GoogleTest builds a new fixture for each test, so each has a directory of its own and, with
// Session's default environment, finds no history of another test.
class SessionTest : public ::testing::Test {
  protected:
    kv::testing::TempDir dir;
};

TEST_F(SessionTest, BannerAndHelpSayHowToStartAndFindARoutine) {
    Session s(dir.path());
    ASSERT_TRUE(s.wait_for(std::string("kvrun ") + KVLIB_VERSION_STRING)) << s.seen();
    ASSERT_TRUE(s.wait_for("HELP() for help")) << s.seen();
    ASSERT_TRUE(s.wait_for("kv> "));
    s.enter("HELP()", {"type a statement", "Finding a routine:", "HELP(\"KV_NEWR\")", "Tab",
                       "docs/guide.md"});
    // The name is given in lower case and the answer has it in upper case: HELP ignores case. The
    // doubled backslashes are C++ escapes; the screen shows single ones.
    s.enter("HELP(\"kv_newr\")", {"KV_NEWR(call text, address) -> nothing: registers a resistance",
                                  "Example (docs/kvrun.md, \"A firing loop\"):",
                                  "KV_NEWR(\"FIRST()\", \"Circuits\\Main\\Hello\\First\")",
                                  "prints:", "Stopped after 2 passes"});
    // A trailing * asks for the routines that begin so. Both matches must come in this order, as
    // enter() waits for them in turn.
    s.enter("HELP(\"KV_SDD*\")", {"KV_SDDOWN() -> nothing", "KV_SDDU() -> nothing"});
    s.enter("HELP(\"KV_NEWRR\")", {"No routine KV_NEWRR. Nearest: KV_NEWR"});
    s.type("QUIT()");
    EXPECT_EQ(s.status(), 0);
}

TEST_F(SessionTest, TabCompletesRoutineAndVariableNames) {
    Session s(dir.path());
    ASSERT_TRUE(s.wait_for("kv> "));
    s.enter("total_apples := 40", {"40"});
    // The next keys hold a Tab, which completes a name when the line editor reads it, so the test
    // waits for the editor and not just for the prompt.
    ASSERT_TRUE(s.wait_for_line_editor());
    // One routine begins so: its name and bracket; one variable: its name.
    s.press("kv_newserv\t");
    ASSERT_TRUE(s.wait_for("KV_NEWSERVER(")) << s.seen();
    // The completion has already put in the opening bracket, so these keys go on with the
    // arguments. press() sends the keys as they stand, hence the \r for Enter.
    s.press("'S', 'Slave', '0')\r");
    ASSERT_TRUE(s.wait_for("kv> ")) << s.seen();
    ASSERT_TRUE(s.wait_for_line_editor());
    s.press("TOTAL_A\t");
    ASSERT_TRUE(s.wait_for("TOTAL_APPLES")) << s.seen();
    // This goes on after the completed name: the line reads TOTAL_APPLES + 2, which is 40 + 2 =
    // 42. The variable was assigned in lower case, and completion writes it in upper case.
    s.enter(" + 2", {"42"});
    s.type("QUIT()");
    EXPECT_EQ(s.status(), 0);
}

TEST_F(SessionTest, HistoryIsKeptBetweenSessionsInTheStateDirectory) {
    struct Case {
        const char* name;
        // The second case sets XDG_STATE_HOME to an empty text, which has to count as unset: the
        // history then goes under .local/state in HOME.
        std::vector<std::pair<std::string, std::string>> env;
        std::string file;
    } cases[] = {
        {"XDG_STATE_HOME", {{"XDG_STATE_HOME", dir.file("xdg")}}, dir.file("xdg/kvrun/history")},
        {"HOME without XDG_STATE_HOME",
         {{"XDG_STATE_HOME", ""}, {"HOME", dir.file("home")}},
         dir.file("home/.local/state/kvrun/history")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The block ends the first session before its file is read and before the second
            // session starts from that file.
            Session first(dir.path(), {}, c.env);
            ASSERT_TRUE(first.wait_for("kv> "));
            first.enter("PRINT(\"from the first session\")", {"from the first session"});
            ASSERT_TRUE(first.wait_for_line_editor());
            first.press("\x04");  // Ctrl-D
            EXPECT_EQ(first.status(), 0);
        }
        EXPECT_NE(read_file(c.file).find("first"), std::string::npos) << c.file;
        Session second(dir.path(), {}, c.env);
        ASSERT_TRUE(second.wait_for("kv> "));
        ASSERT_TRUE(second.wait_for_line_editor());
        // Ctrl-P (the up arrow of a terminal without arrows): the line before
        // this session's first.
        second.press("\x10");
        ASSERT_TRUE(second.wait_for("PRINT(\"from the first session\")")) << second.seen();
        second.press("\r");
        // The line break tells the printed text from the echoed statement, where a quote and a
        // bracket follow the same words.
        ASSERT_TRUE(second.wait_for("from the first session\r\n")) << second.seen();
        ASSERT_TRUE(second.wait_for_line_editor());
        second.type("QUIT()");  // writes the history as Ctrl-D does
        EXPECT_EQ(second.status(), 0);
        // The first session ended with Ctrl-D, so QUIT() can have come into the file from the
        // second session alone.
        EXPECT_NE(read_file(c.file).find("QUIT()"), std::string::npos) << c.file;
    }
}

TEST_F(SessionTest, AnOpenBracketOrATrailingOperatorContinuesTheStatement) {
    Session s(dir.path());
    ASSERT_TRUE(s.wait_for("kv> "));
    // The second prompt, "... ", shows that kvrun holds the line back and waits for the rest of
    // the statement.
    s.enter("x := (1 +", {}, "... ");
    // An assignment shows its value: x is 1 + 2 = 3, which the trailing-operator case below uses.
    s.enter("2)", {"3"});
    s.enter("{1,", {}, "... ");
    s.enter("  {2,", {}, "... ");
    // Two brackets were open, so both must be closed before the statement runs. The value is
    // printed with blanks after the commas, unlike the lines typed.
    s.enter("3}}", {"{1, {2, 3}}"});
    // No bracket is open here; the operator at the end alone continues the statement. With x still
    // 3, the lines make 3 * 14 = 42.
    s.enter("x *", {}, "... ");
    s.enter("", {}, "... ");  // a blank line inside the statement
    s.enter("14", {"42"});
    // The bracket of the call and the brace of the code block stay open over the line end, so a
    // routine can be typed over several lines.
    s.enter("ROUTINE(\"F\", {|a|", {}, "... ");
    s.enter("a + 1})", {});
    s.enter("F(1)", {"2"});
    s.type("QUIT()");
    EXPECT_EQ(s.status(), 0);
}

TEST_F(SessionTest, ASyntaxErrorIsOneLineWithACaretUnderItsColumn) {
    Session s(dir.path());
    ASSERT_TRUE(s.wait_for("kv> "));
    // The prompt takes 4 columns and the ")" is the 10th character typed, so the caret comes after
    // 13 blanks. A longer prompt would move it.
    s.type("PRINT(1 +)");
    // "kv> PRINT(1 +)": the ")" stands in column 14 of the screen line.
    ASSERT_TRUE(s.wait_for("\r\n             ^ syntax error: unexpected ')'\r\n")) << s.seen();
    ASSERT_TRUE(s.wait_for("kv> "));
    EXPECT_EQ(s.seen().find("Error"), std::string::npos) << s.seen();
    // In a statement continued by ";", an earlier line it is in is shown again.
    s.enter("y := (1 + * 2 ;", {}, "... ");
    // The bracket opened on the line before is closed here, and now the error is reported. That
    // line is repeated behind 4 blanks with the "*" as its 11th character, so the caret comes
    // after 14 blanks.
    s.type(")");
    ASSERT_TRUE(s.wait_for("    y := (1 + * 2 ;\r\n              ^ syntax error: unexpected '*'"))
        << s.seen();
    ASSERT_TRUE(s.wait_for("kv> "));
    // A syntax error must leave the session running and ready for a whole new statement.
    s.enter("PRINT('still here')", {"still here"});
    s.type("QUIT()");
    EXPECT_EQ(s.status(), 0);
}

TEST_F(SessionTest, ARuntimeErrorIsShortAndTheLogIsWrittenOnlyWhenNamed) {
    {
        Session s(dir.path());
        ASSERT_TRUE(s.wait_for("kv> "));
        s.enter("ROUTINE(\"F\", {|a| a + NOSUCH})", {});
        s.type("F(1)");
        ASSERT_TRUE(
            s.wait_for("Error BASE/1003  Variable does not exist: NOSUCH\r\n"
                       "  in F, line 1\r\n  in MAIN, line 2\r\nkv> "))
            << s.seen();
        EXPECT_EQ(s.seen().find("Error Details"), std::string::npos) << s.seen();
        EXPECT_EQ(s.seen().find("Runtime Error"), std::string::npos) << s.seen();
        s.type("QUIT()");
        EXPECT_EQ(s.status(), 0);
    }
    // ErrorLog.htm is the name used when kvrun runs a script without a terminal; a session must
    // not leave one behind.
    EXPECT_FALSE(fs::exists(dir.file("ErrorLog.htm")));
    Session logged(dir.path(), {"--errorlog", dir.file("session.htm")});
    ASSERT_TRUE(logged.wait_for("kv> "));
    logged.enter("NOSUCH", {"Variable does not exist: NOSUCH"});
    logged.type("QUIT()");
    EXPECT_EQ(logged.status(), 0);
    EXPECT_NE(read_file(dir.file("session.htm")).find("Variable does not exist: NOSUCH"),
              std::string::npos);
    // Naming a log moves the report there; it must not bring the default file back as well.
    EXPECT_FALSE(fs::exists(dir.file("ErrorLog.htm")));
}

TEST_F(SessionTest, CtrlCEndsSleepmsAndAKeyWait) {
    Session s(dir.path());
    ASSERT_TRUE(s.wait_for("kv> "));
    // Ten minutes of sleep, ended at once.
    s.type("(PRINT('sleeping'), SLEEPMS(600000), PRINT('woke'))");
    ASSERT_TRUE(s.wait_for("sleeping\r\n")) << s.seen();
    // Ctrl-C has to arrive during the sleep. Sent sooner, it could fall before SLEEPMS begins, and
    // the message would not name it.
    ASSERT_TRUE(s.wait_for_timed_sleep()) << s.seen();
    s.press("\x03");
    ASSERT_TRUE(s.wait_for("Interrupted: during SLEEPMS")) << s.seen();
    ASSERT_TRUE(s.wait_for("kv> ")) << s.seen();
    // PRINT('woke') stands after the sleep in the same statement. Its output would mean that
    // Ctrl-C ended the sleep and let the statement go on.
    EXPECT_EQ(s.seen().find("woke"), std::string::npos);
    // A trace screen waits for a key; Ctrl-C ends the wait and the statement.
    s.type("(KV_ON(), KV_VISIBLE := .T., KV_NEWSERVER('S', 'Slave', '0'), PRINT('after'))");
    ASSERT_TRUE(s.wait_for("Creating New Server")) << s.seen();
    s.press("\x03");
    ASSERT_TRUE(s.wait_for("Interrupted: during a key wait")) << s.seen();
    ASSERT_TRUE(s.wait_for("kv> ")) << s.seen();
    EXPECT_EQ(s.seen().find("after"), std::string::npos) << s.seen();
    // Also when the wait is the statement's last call: the stop is said.
    s.type("KV_NEWSERVER('T', 'Slave', '0')");
    // KV_VISIBLE is still .T. from the interrupted statement above, as its assignment had run
    // before the wait, so this call shows a trace screen too.
    ASSERT_TRUE(s.wait_for("SERVER NAME                : T")) << s.seen();
    s.press("\x03");
    ASSERT_TRUE(s.wait_for("Interrupted: during a key wait")) << s.seen();
    ASSERT_TRUE(s.wait_for("kv> ")) << s.seen();
    s.type("QUIT()");
    EXPECT_EQ(s.status(), 0);
}

TEST(ListName, PrintsWhatTheRoutinesDo) {
    struct Case {
        std::vector<std::string> args;
        int status;
        // `out` must match whole, while `err` is the beginning of standard error, so a case can
        // leave out what follows its first words.
        std::string out, err;
    } cases[] = {
        {{"--list", "KV_NEWR"},
         0,
         "KV_NEWR(call text, address) -> nothing: registers a resistance: the call text run for "
         "the address\n",
         ""},
        {{"--list", "kv_sdd*"},
         0,
         "KV_SDDOWN() -> nothing: direction mode 1: the walk goes forward\n"
         "KV_SDDU() -> nothing: direction mode 3: forward, then backward\n",
         ""},
        {{"--list", "KV_NEWRR"},
         2,
         "",
         "kvrun: no routine KV_NEWRR; nearest: KV_NEWR (kvrun --list PREFIX* lists those that "
         "begin so)\n"},
        {{"--list", "KV_NEWR", "x.kv"}, 2, "", "kvrun: --list takes one name (x.kv)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{KVRUN_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run_process(argv);
        // The cases have no names, so the last argument tells which of them failed.
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        // An empty beginning matches whatever was written, so a case that expects silence needs
        // this check of its own.
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        }
    }
}

}  // namespace
