// kvrun as a user runs it: a script that fails ends with status 1, the stop
// box and the call chain on standard error and an entry in ErrorLog.htm in
// the current directory (or the --errorlog file); a division by zero goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/errors/support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_process.hpp"

namespace kv::errors {
namespace {

using test::kLogHeader;
using test::mask_dates;
using Outcome = kv::testing::ProcessResult;
using kv::testing::read_file;
using kv::testing::run_process;
using kv::testing::TempDir;
using kv::testing::write_file;

// GoogleTest builds a fresh fixture for each test, so every test starts with its own directory and
// no log. kvrun runs with that directory as its current one, which is where the default
// ErrorLog.htm lands. Runs within one test share it, so a log left by the first run is what the
// second run finds.
class Kvrun : public ::testing::Test {
  protected:
    // Rewrites script.kv on each call and leaves any log in place. The options go before the
    // script path on the command line. A timeout is only a non-fatal failure here, so the caller
    // still gets the result and goes on to its own checks.
    Outcome run(const std::string& script, std::vector<std::string> options = {}) {
        write_file(dir.file("script.kv"), script);
        std::vector<std::string> argv{KVRUN_PATH};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(dir.file("script.kv"));
        Outcome r = run_process(argv, "", dir.path());
        EXPECT_FALSE(r.timed_out);
        return r;
    }
    std::string log() const { return read_file(dir.file("ErrorLog.htm")); }
    // Where a line of the script is, as the call chain names it.
    std::string at(int line) const { return dir.file("script.kv") + ":" + std::to_string(line); }
    bool log_exists() const { return std::filesystem::exists(dir.file("ErrorLog.htm")); }

    TempDir dir;
};

// What one failure on NOSUCH adds to the log after the header, with the date and time masked. No
// line number appears in it, so it fits whichever script line fails. Each entry brings its own
// closing BODY and HTML tags, which is why tests below can count entries by counting those tags.
const std::string kUndeclaredEntry =
    "<p class=\"updated\">Date: MM/DD/YY  Time: HH:MM:SS<BR>\r\n"
    "Error BASE/1003  Variable does not exist: NOSUCH</p><BR>\r\n"
    "Error Details:\r\n<BR>\r\n<HR>\r\n</BODY></HTML>";

TEST_F(Kvrun, FirstErrorCreatesTheLogAndASecondRunAppends) {
    const std::string script = "PRINT(\"before\")\nx := NOSUCH + 1\nPRINT(\"after\")\n";
    Outcome first = run(script);
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.out, "before\n");
    EXPECT_EQ(first.err,
              "Runtime Error\nError BASE/1003  Variable does not exist: NOSUCH\n\n"
              "Error Details:\n\nCall chain, innermost first:\n  in MAIN, " +
                  at(2) + "\n");
    EXPECT_EQ(mask_dates(log()), kLogHeader + kUndeclaredEntry);

    // The log now exists, so this run must add its entry without a second header and without
    // touching the first entry.
    Outcome second = run(script);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(mask_dates(log()), kLogHeader + kUndeclaredEntry + kUndeclaredEntry);
}

// A routine registered as the call text of the window resistance defines an
// action, which calls a handler that fails on a line inside a step.
const char* const kWorkedExample = R"kv(KV_ON()
KV_NEWSERVER("Server1", "Slave", "000")
KV_NEWR("WIN32EVENTS()", "WIN32EVENTS")
KV_NEWR("R_TEST_window()", "Circuits\Main\Main\Main")
KV_ESARES("Circuits\Main\Main\Main", 10)
KV_ESAGOAL("Circuits\Main\Main\Main", "Main")
KV_ESASTEP("Circuits\Main\Main\Main", "Define Procedure mystart", 1, 3)
KV_ESASTEP("Circuits\Main\Main\Main", "nSpeed = CONVERT cSpeed TO Numeric", 4, 4)
KV_ESASTEP("Circuits\Main\Main\Main", "Button Properties", 5, 6)
KV_ESASTEP("Circuits\Main\Main\Main", "Activate window", 7, 8)
// Line base 10: the handler's failing line 14 is offset 4, the action is
// defined on line 15 (offset 5) and called on line 17 (offset 7).
ROUTINE("MYSTART", {|| cSpeed := "fast", ;
    nSpeed := 0 + cSpeed})
ROUTINE("R_TEST_WINDOW", {|| btn := {|| MYSTART()}, ;
    PRINT("window"), ;
    EVAL(btn)})
// Offset 9 is in no step: this frame adds nothing.
KV_CALLR("Circuits\Main\Main\Main")
)kv";

const std::string kFrameMystart =
    "\r\n Called From:  Goal: Main\r\n Step: nSpeed = CONVERT cSpeed TO Numeric\r\n"
    " Resistance: Circuits\\Main\\Main\\Main\r\n ( MYSTART() , 14 ) \r\n";
const std::string kFrameAction =
    "\r\n Called From:  Goal: Main\r\n Step: Button Properties\r\n"
    " Resistance: Circuits\\Main\\Main\\Main\r\n ( (b)R_TEST_WINDOW() , 15 ) \r\n";
const std::string kFrameWindow =
    "\r\n Called From:  Goal: Main\r\n Step: Activate window\r\n"
    " Resistance: Circuits\\Main\\Main\\Main\r\n ( R_TEST_WINDOW() , 17 ) \r\n";

// Lets the same frame constants, written with the log's CRLF, serve for standard error, which uses
// bare LF. It works on its own copy, so the constants stay as they are.
std::string without_cr(std::string s) {
    std::erase(s, '\r');
    return s;
}

TEST_F(Kvrun, FailureInAStepIsReportedWithGoalStepAndResistance) {
    Outcome r = run(kWorkedExample);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "window\n");
    const std::string message = "Error BASE/1074  Argument error: + (number and text)";
    EXPECT_EQ(r.err, "Runtime Error\n" + message + "\n\nError Details:\n" +
                         without_cr(kFrameMystart + kFrameAction + kFrameWindow) +
                         "\nCall chain, innermost first:\n"
                         "  in MYSTART, " +
                         at(14) + "\n  in (b)R_TEST_WINDOW, " + at(15) +
                         "\n  in EVAL\n  in R_TEST_WINDOW, " + at(17) +
                         "\n  in KV_CALLR\n  in MAIN, " + at(19) + "\n");
    // The log holds the same frames as standard error, but here a BR line follows each one, and a
    // rule with the closing tags ends the entry.
    EXPECT_EQ(mask_dates(log()),
              kLogHeader + "<p class=\"updated\">Date: MM/DD/YY  Time: HH:MM:SS<BR>\r\n" + message +
                  "</p><BR>\r\nError Details:\r\n<BR>\r\n" + kFrameMystart + "<BR>\r\n" +
                  kFrameAction + "<BR>\r\n" + kFrameWindow + "<BR>\r\n<HR>\r\n</BODY></HTML>");
}

TEST_F(Kvrun, DetailSwitchOffShowsTheMessageAloneAndLogsTheDetails) {
    std::string script = kWorkedExample;
    script.insert(0, "_LSHOWDETAILERROR(.F.)\n");
    Outcome r = run(script);
    EXPECT_EQ(r.status, 1);
    // Only the start is compared: the call chain heading must come right after the message, with
    // no details between them.
    EXPECT_TRUE(
        r.err.starts_with("Runtime Error\nError BASE/1074  Argument error: + (number and text)\n"
                          "Call chain, innermost first:\n"))
        << r.err;
    EXPECT_NE(log().find(" Step: Button Properties"), std::string::npos);
}

TEST_F(Kvrun, DivisionByZeroYieldsZeroAndReportsNothing) {
    // Covers whole-number division, remainder and a fractional dividend. The later PRINT shows
    // that the script carries on afterwards.
    Outcome r = run("PRINT(10 / 0)\nPRINT(7 % 0, 2.5 / 0)\nPRINT(\"end\")\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0\n0 0\nend\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(log_exists());
}

TEST_F(Kvrun, ErrorlogOptionNamesTheLog) {
    const std::string path = dir.file("logs.htm");
    Outcome r = run("x := NOSUCH\n", {"--errorlog", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(mask_dates(read_file(path)), kLogHeader + kUndeclaredEntry);
    EXPECT_FALSE(log_exists());
}

// A script that starts as the counter does, with the toolkit's start-up,
// keeps its log where kvrun puts it, not beside the kvrun program.
TEST_F(Kvrun, ToolkitStartUpInAScriptKeepsTheLogWhereKvrunPutsIt) {
    const std::string script = "ERRORSYS()\nINIT()\nx := NOSUCH\n";
    Outcome here = run(script);
    EXPECT_EQ(here.status, 1);
    EXPECT_EQ(mask_dates(log()), kLogHeader + kUndeclaredEntry);

    // ErrorLog.htm is still there from the first run, so its presence says nothing now. The exact
    // content of named.htm shows that the option holds even after the script's own start-up calls.
    const std::string path = dir.file("named.htm");
    Outcome named = run(script, {"--errorlog", path});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(mask_dates(read_file(path)), kLogHeader + kUndeclaredEntry);
}

// kvrun refuses a log it cannot write before the script runs; a script may
// still name one of its own.
TEST_F(Kvrun, LogThatCannotBeCreatedIsSaidAndTheErrorStillReported) {
    // The directory "missing" is never made, so creating a file in it fails with "No such file or
    // directory".
    const std::string path = dir.file("missing") + "/ErrorLog.htm";
    Outcome refused = run("PRINT(1)\n", {"--errorlog", path});
    // Status 2 marks a refusal to start, against 1 for a script that fails. The empty output shows
    // that PRINT(1) never ran.
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "kvrun: cannot write the error log " + path + ": No such file or directory\n");

    // Here the bad path is set by the script itself, so it comes to light only when the error is
    // to be logged. The complaint about the log precedes the normal report and does not replace
    // it.
    Outcome r = run("_SETERRORLOGFILE(\"" + path + "\")\nx := NOSUCH\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error\nCan`t open errorlog file " + path +
                         "\nRuntime Error\nError BASE/1003  Variable does not exist: NOSUCH\n\n"
                         "Error Details:\n\nCall chain, innermost first:\n  in MAIN, " +
                         at(2) + "\n");
    EXPECT_FALSE(std::filesystem::exists(path));
    // A log that cannot be opened is not replaced by the default one in the current directory.
    EXPECT_FALSE(log_exists());
}

TEST_F(Kvrun, ScriptThatDoesNotParseIsReportedAndLogged) {
    Outcome r = run("PRINT(1)\nx := (1 +\n");
    EXPECT_EQ(r.status, 1);
    // The first line is valid, yet prints nothing: a script file is parsed as a whole before any
    // of it runs.
    EXPECT_EQ(r.out, "");
    // The second line has nine characters, so the text ends at column 10.
    const std::string where = "Syntax error: " + at(2) + ", column 10: unexpected end of text";
    EXPECT_NE(r.err.find("Error BASE/1449  " + where), std::string::npos) << r.err;
    EXPECT_NE(log().find(where), std::string::npos);
}

// Statements piped in come from no file: a syntax error names the line.
TEST_F(Kvrun, PipedStatementsThatDoNotParseNameTheLine) {
    // The statements go in on standard input, so there is no script path to name. Unlike with a
    // file, the valid first line has already run and printed 1 by the time the second fails to
    // parse.
    Outcome r = run_process({KVRUN_PATH}, "PRINT(1)\nx := (1 +\n", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_NE(
        r.err.find("Error BASE/1449  Syntax error: line 2, column 10: unexpected end of text"),
        std::string::npos)
        << r.err;
}

// The log operations as routines: a program can write a log of its own, and
// a number that is no handle (standard output's descriptor among them)
// writes nothing anywhere.
TEST_F(Kvrun, LogOperationsWriteOnlyThroughTheirOwnHandles) {
    // The calls with 1, 2, -1 and h + 0.5 must be ignored without an error, and so must those on h
    // after HTML_END has closed it. The printed h > 2 shows that a real handle differs from the
    // standard descriptors.
    Outcome r = run(R"kv(h := HTML_INI("own.htm", "Own log")
PRINT(h > 2)
HTML_LINETEXT(h, "first line   ")
HTML_LINETEXT(1, "not a handle")
HTML_LINETEXT(2, "not a handle")
HTML_LINETEXT(-1, "not a handle")
HTML_LINETEXT(h + 0.5, "not a handle")
HTML_LINE(1)
HTML_END(1)
HTML_LINE(h)
HTML_END(h)
HTML_LINETEXT(h, "after the end")
HTML_END(h)
e := HTML_ERRORLOG()
HTML_LINETEXT(e, "a note")
HTML_END(e)
PRINT("done")
SHOWERROR("All done" + CHR(13) + CHR(10) + "bye")
PRINT("not reached")
)kv");
    EXPECT_EQ(r.status, 1);
    // Text written through handle 1 would show up here, and text through handle 2 in the exact
    // comparison of standard error that follows.
    EXPECT_EQ(r.out, ".T.\ndone\n");
    // The CR LF inside the report comes out as a plain line feed. SHOWERROR ends the script with
    // status 1, so "not reached" is not printed.
    EXPECT_EQ(r.err,
              "Runtime Error\nAll done\nbye\nCall chain, innermost first:\n  in SHOWERROR\n"
              "  in MAIN, " +
                  at(18) + "\n");
    // The blanks after "first line" are trimmed. The single HR comes from HTML_LINE(h), and the
    // closing tags stand once although HTML_END(h) was called twice.
    EXPECT_EQ(read_file(dir.file("own.htm")),
              "<HTML><HEAD><TITLE>Own log</TITLE></HEAD>" + test::kLogStyleText +
                  "<BODY>\r\n<H1 Align=Center>Own log</H1><BR>\r\nfirst line<BR>\r\n<HR>\r\n"
                  "</BODY></HTML>");
    // The error log gets its header on creation; SHOWERROR logs nothing.
    EXPECT_EQ(log(), kLogHeader + "a note<BR>\r\n</BODY></HTML>");
}

TEST_F(Kvrun, LogOperationsNameTheirWrongArguments) {
    struct Case {
        const char* statement;
        const char* message;
    };
    // Each message ends with the arguments as they were given: texts in quotes, numbers bare, and
    // empty brackets for a call without arguments.
    const Case cases[] = {
        {"HTML_INI(\"x.htm\")",
         "Error KVLIB/2903  Argument error: HTML_INI expects a file name and a title (texts), not "
         "(\"x.htm\")"},
        {"HTML_LINETEXT(\"3\", \"text\")",
         "Error KVLIB/2903  Argument error: HTML_LINETEXT expects a file handle (number) and a "
         "text, not (\"3\", \"text\")"},
        {"HTML_END()",
         "Error KVLIB/2903  Argument error: HTML_END expects a file handle (number), not ()"},
        {"SHOWERROR(42)",
         "Error KVLIB/2904  Argument error: SHOWERROR expects a report (text) and no error "
         "record, not 42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        Outcome r = run(std::string(c.statement) + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("Runtime Error\n") + c.message + "\n"), std::string::npos)
            << r.err;
        // Matters for the HTML_INI case: the arguments must be rejected before the named file is
        // created.
        EXPECT_FALSE(std::filesystem::exists(dir.file("x.htm")));
    }
}

TEST_F(Kvrun, UsageNamesTheErrorlogOption) {
    Outcome help = run_process({KVRUN_PATH, "--help"}, "", dir.path());
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so this checks that the help text
    // begins with the usage line.
    EXPECT_EQ(help.out.rfind("usage: kvrun [--console PATH] [--errorlog PATH] [FILE]\n", 0), 0u)
        << help.out;
    EXPECT_NE(help.out.find("\n  --errorlog PATH  "), std::string::npos) << help.out;
    // The option comes last with no value after it, which is a usage error with status 2.
    Outcome missing = run_process({KVRUN_PATH, "--errorlog"}, "", dir.path());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--errorlog needs a path"), std::string::npos);
}

// Control bytes of a script reach neither the terminal nor the log raw.
TEST_F(Kvrun, ControlBytesAreEscapedOnStandardErrorAndInTheLog) {
    // Indexing a list with a text fails with a message that quotes the text, which carries ESC,
    // NUL and CR into the report and the log.
    Outcome r = run("x := {1}[\"red\" + CHR(27) + \"[31m\" + CHR(0) + CHR(13) + \"!\"]\n");
    EXPECT_EQ(r.status, 1);
    const std::string shown = "\"red\\x1B[31m\\x00\\x0D!\"";
    EXPECT_NE(r.err.find("list position " + shown + " is not a whole number"), std::string::npos)
        << r.err;
    EXPECT_NE(log().find("list position " + shown + " is not a whole number"), std::string::npos);
    // Only ESC and NUL are searched for, since the log's own line ends contain CR. The escaped CR
    // is covered by the comparisons above.
    for (const std::string& text : {r.err, log()}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        EXPECT_EQ(text.find('\0'), std::string::npos);
    }
}

// Processes sharing a directory share its log: when they fail at once,
// each entry is there once, after one header.
// Starts `count` kvrun processes that each fail with "NOSUCH<i>" into
// dir's ErrorLog.htm, and waits for all of them (a minute at most, then
// each left is ended by its id).
void fail_at_once(const TempDir& dir, int count) {
    // The pause gives all processes time to start, so that their failures fall close together. The
    // variable name is put together at run time from KV_WHO, so one script serves them all:
    // process 7 fails on NOSUCH7.
    write_file(dir.file("fail.kv"), "SLEEPMS(300)\nx := EVALUATE(\"NOSUCH\" + ENV(\"KV_WHO\"))\n");
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        posix_spawn_file_actions_t io;
        posix_spawn_file_actions_init(&io);
        posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
        // These strings and `who` must live until posix_spawn returns, because argv and envp point
        // into them.
        const std::string log_path = dir.file("ErrorLog.htm"), script = dir.file("fail.kv");
        const std::string who = "KV_WHO=" + std::to_string(i);
        char* argv[] = {const_cast<char*>(KVRUN_PATH), const_cast<char*>("--errorlog"),
                        const_cast<char*>(log_path.c_str()), const_cast<char*>(script.c_str()),
                        nullptr};
        std::vector<char*> envp = {const_cast<char*>(who.c_str())};
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        pid_t pid;
        // posix_spawn returns 0 on success and an error number otherwise. Only started processes
        // are recorded, so the size check after the loop detects a failed start.
        if (posix_spawn(&pid, KVRUN_PATH, &io, nullptr, argv, envp.data()) == 0)
            pids.push_back(pid);
        posix_spawn_file_actions_destroy(&io);
    }
    ASSERT_EQ(pids.size(), static_cast<std::size_t>(count));
    // One deadline covers the whole group; it does not start again for each process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (pid_t pid : pids) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child is still running, so this polls about
        // every 10 ms until the child ends or the deadline passes.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                // The killed child is still waited for, so that no zombie remains. Its status then
                // shows a signal, so the exit check below fails as well.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "a kvrun did not end";
                break;
            }
            usleep(10000);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    }
}

TEST_F(Kvrun, ProcessesFailingAtOnceLoseNoLogEntry) {
    constexpr int kProcesses = 32;
    fail_at_once(dir, kProcesses);
    const std::string text = log();
    // Counts how often a part occurs in the log. The per-process check further down includes the
    // closing tag after the number, since otherwise NOSUCH1 would also be found in NOSUCH12.
    auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++n;
        return n;
    };
    // The header must be at the very start, and the single TITLE shows that no other process wrote
    // a second one.
    EXPECT_EQ(text.rfind(kLogHeader, 0), 0u);
    EXPECT_EQ(count("<TITLE>"), 1u);
    EXPECT_EQ(count("</BODY></HTML>"), static_cast<std::size_t>(kProcesses));
    // Every entry whole, each process's once.
    for (int i = 0; i < kProcesses; ++i)
        EXPECT_EQ(count("Variable does not exist: NOSUCH" + std::to_string(i) + "</p><BR>\r\n"), 1u)
            << i;
}

// Another process holds the log's lock for longer than a writer waits:
// every writer then appends without it, and each entry still lands whole,
// none overwriting another.
TEST_F(Kvrun, WritersThatGiveUpWaitingForTheLogsLockStillAppendWholeEntries) {
    constexpr int kProcesses = 17;
    // Creates the log with its header while the lock is free, so the writers started later only
    // have to append.
    Outcome first = run("x := NOSUCH\n");
    ASSERT_EQ(first.status, 1);
    // A write lock needs a descriptor open for writing. O_CLOEXEC keeps it out of the spawned
    // kvruns, which would otherwise share the open file description that owns the lock.
    const int held = ::open(dir.file("ErrorLog.htm").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The zeroed fields matter: l_start 0 with l_len 0 covers the file from its start to its end
    // however far it grows, and F_OFD_SETLK requires l_pid to be 0.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &whole), 0);
    // Returns only after the processes have ended, so the lock is held the whole time they write.
    // It is advisory: it blocks others that ask for the lock, not the writing itself.
    fail_at_once(dir, kProcesses);
    ::close(held);
    const std::string text = mask_dates(log());
    EXPECT_EQ(text.rfind(kLogHeader + kUndeclaredEntry, 0), 0u) << text;
    EXPECT_EQ(kv::testing::count_of(text, "<TITLE>"), 1);
    // One more than the processes started, for the entry of the first run.
    EXPECT_EQ(kv::testing::count_of(text, "</BODY></HTML>"), kProcesses + 1);
    for (int i = 0; i < kProcesses; ++i) {
        // Builds the full entry for NOSUCH followed by i by putting the number just before the
        // closing p tag. Matching it whole shows that no other writer's text landed inside it; the
        // order of the entries is left open.
        std::string entry = kUndeclaredEntry;
        entry.insert(entry.find("</p>"), std::to_string(i));
        EXPECT_EQ(kv::testing::count_of(text, entry), 1) << i << "\n" << text;
    }
}

// A log on a full disk: the error is still reported, and standard error
// says once that the log could not be written, and why.
TEST_F(Kvrun, ALogThatCannotBeWrittenIsSaidOnceWithTheReason) {
    // On Linux /dev/full can be opened, but every write to it fails with "No space left on
    // device", so the failure appears on writing, not on opening.
    Outcome r = run(R"kv(_SETERRORLOGFILE("/dev/full")
h := HTML_ERRORLOG()
HTML_LINETEXT(h, "a note")
HTML_END(h)
h := HTML_ERRORLOG()
HTML_END(h)
x := NOSUCH
)kv");
    EXPECT_EQ(r.status, 1);
    // The script uses the log twice and the final error is to be logged as well, yet the complaint
    // must appear only once.
    EXPECT_EQ(kv::testing::count_of(r.err, "cannot write the error log"), 1) << r.err;
    // The complaint comes first, since the log calls fail before the script reaches NOSUCH, and
    // the full error report still follows.
    EXPECT_EQ(r.err.rfind("kvrun: cannot write the error log /dev/full: No space left on device\n"
                          "Runtime Error\nError BASE/1003  Variable does not exist: NOSUCH\n",
                          0),
              0u)
        << r.err;
    EXPECT_FALSE(log_exists());
}

}  // namespace
}  // namespace kv::errors
