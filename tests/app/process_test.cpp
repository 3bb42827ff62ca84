// The program from the outside: velmora started on the offscreen platform,
// driven through its test hook, ending in each way it can end; what it says
// when there is no display; its --help and --version.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvlib/version.hpp"
#include "tests/support/background_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_process.hpp"

namespace {

namespace fs = std::filesystem;
using kv::testing::ProcessResult;
using kv::testing::run_process;

ProcessResult velmora_offscreen(const std::string& program, const std::string& drive) {
    return run_process({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", program, "--drive", drive});
}

TEST(VelmoraProcess, EveryEndingOfTheProgramExitsWithZero) {
    struct Case {
        const char* name;
        const char* drive;
        const char* out;  // expected standard output
    } cases[] = {
        {"Close answered Yes", "click btn4; answer Yes", ""},
        {"File, Exit answered Yes", "menu File/Exit; answer yes", ""},
        {"the title-bar close box", "click btn3; wait 100; close", ""},
    };
    for (const auto& c : cases) {
        ProcessResult r = velmora_offscreen(VELMORA_PATH, c.drive);
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

// On a real X display (a virtual one here) rather than offscreen: the
// counter counts and ends with 0, and under the sanitizers nothing is
// reported, D-Bus and fonts included. The X server is the test's own, on
// the first free display, and is ended by its id and waited for, so that it
// takes its lock file and socket with it.
TEST(VelmoraProcess, CountsOnAVirtualXServer) {
    kv::testing::TempDir dir;
    // It writes the display's number on its standard output; what it says
    // on its way there (displays it found taken) goes to a file of its own.
    kv::testing::BackgroundProcess x(
        {"/bin/sh", "-c", "exec /usr/bin/Xvfb -displayfd 1 -nolisten tcp 2>xvfb.err"}, dir.path(),
        dir.file("xvfb.out"));
    ASSERT_TRUE(x.wait_for_output("\n")) << x.output();
    const std::string display = ":" + x.output().substr(0, x.output().find('\n'));
    ProcessResult r = run_process(
        {"/usr/bin/env", "DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", VELMORA_PATH, "--drive",
         "type text2 7; type text3 100; click btn3; wait 350; "
         "print text1; click btn4; answer Yes"},
        "", "", 60);
    x.signal(SIGTERM);
    EXPECT_NE(x.finish(), -1) << "the X server did not end";
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.rfind("text1=", 0), 0u) << r.out << r.err;
    EXPECT_GT(std::stoi(r.out.substr(6)), 7) << r.out;
}

TEST(VelmoraProcess, CloseAnsweredNoGoesOnCountingUntilYes) {
    ProcessResult r = velmora_offscreen(
        VELMORA_PATH,
        "type text2 41; type text3 50; click btn3; print text1; click btn4; answer No; "
        "wait 400; print text1; click btn4; answer Yes");
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, "text1=41");
    ASSERT_EQ(second.rfind("text1=", 0), 0u) << r.out;
    EXPECT_GT(std::stoi(second.substr(6)), 41) << r.out;
}

TEST(VelmoraProcess, AReportedErrorEndsWithZeroAndALogBesideTheProgram) {
    // The log goes into the program's own directory: run a copy of it.
    std::string dir = ::testing::TempDir() + "velmora_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const fs::path program = fs::path(dir) / "velmora";
    fs::copy_file(VELMORA_PATH, program);

    ProcessResult r = velmora_offscreen(program, "click btn3; wait 100; fail Tested; answer OK");
    EXPECT_EQ(r.status, 0) << r.err;

    std::ifstream in(fs::path(dir) / "ErrorLog.htm", std::ios::binary);
    ASSERT_TRUE(in) << "no ErrorLog.htm";
    std::stringstream log;
    log << in.rdbuf();
    const std::string entry = log.str().substr(log.str().find("<p class="));
    EXPECT_NE(entry.find("Error BASE/3098  Test fault: Tested</p><BR>\r\n"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find(" Step: Activate window\r\n"
                         " Resistance: Circuits\\Main\\Main\\Main\r\n"
                         " ( R_VELMORA_18SMART1() , 139 ) "),
              std::string::npos)
        << entry;
    EXPECT_EQ(entry.substr(entry.size() - 14), "</BODY></HTML>");
    fs::remove_all(dir);
}

// Standard input and output are pipes here, so there is no terminal either.
TEST(VelmoraProcess, WithoutADisplayOrATerminalItSaysSoInOneLineAndHowToRunIt) {
    const std::vector<std::string> no_display = {
        "/usr/bin/env",    "-u", "DISPLAY",         "-u",
        "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", VELMORA_PATH};
    ProcessResult r = run_process(no_display);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "velmora: needs a display or a terminal (DISPLAY is not set, and standard input and "
              "output are not a terminal); run it in a terminal or on a desktop, or under "
              "xvfb-run (Debian package xvfb): xvfb-run build/app/velmora\n");

    // Forcing one that is not there says which.
    std::vector<std::string> window = no_display, terminal = no_display;
    window.push_back("--window");
    terminal.push_back("--terminal");
    r = run_process(window);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "velmora: no display available (DISPLAY is not set); run it on a desktop, or "
              "without one under xvfb-run (Debian package xvfb): xvfb-run build/app/velmora\n");
    r = run_process(terminal);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velmora: --terminal: standard input and output are not a terminal\n");
}

TEST(VelmoraProcess, AnUnknownDriveStepIsAUsageError) {
    ProcessResult r = velmora_offscreen(VELMORA_PATH, "click btn3; dance");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown step \"dance\""), std::string::npos) << r.err;
}

}  // namespace

namespace {

// --help describes every option, every drive step and every name a step
// takes; --version ends at once; anything else is the program's argument.
TEST(VelmoraProcess, HelpAndVersionAnswerAndEveryOtherArgumentIsTheProgramsOwn) {
    const ProcessResult help = run_process({VELMORA_PATH, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* part :
         {"usage: velmora [--window | --terminal] [--drive SCRIPT] [ARGUMENT ...]",
          "velmora --help | --version",
          "  --window ",
          "  --terminal ",
          "  --drive SCRIPT ",
          "  -h, --help ",
          "  --version ",
          "\n  click NAME ",
          "\n  type NAME TEXT ",
          "\n  menu POPUP/ITEM ",
          "\n  answer BUTTON ",
          "\n  wait MS ",
          "\n  print NAME ",
          "\n  clock ",
          "\n  cpu ",
          "\n  screenshot PATH ",
          "\n  close ",
          "\n  fail [WHAT] ",
          "\n  text1 ",
          "\n  text2 ",
          "\n  text3 ",
          "\n  btn1 ",
          "\n  btn2 ",
          "\n  btn3 ",
          "\n  btn4 ",
          "\n  File/About ",
          "\n  File/Exit ",
          "changes nothing",
          "Exit status: 0"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part << " in:\n" << help.out;
    // Every line fits a terminal of 80 columns.
    std::istringstream lines(help.out);
    for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 80u) << l;
    // Every step the help names is one a script may hold: the step before an
    // unknown one was taken.
    for (const char* step :
         {"click btn3", "type text3 10", "menu File/Exit", "answer Yes", "wait 1", "print text1",
          "clock", "cpu", "screenshot x.png", "close", "fail"}) {
        const ProcessResult r = velmora_offscreen(VELMORA_PATH, std::string(step) + "; dance");
        EXPECT_EQ(r.status, 2) << step;
        EXPECT_NE(r.err.find("unknown step \"dance\""), std::string::npos) << step << ": " << r.err;
    }
    EXPECT_EQ(run_process({VELMORA_PATH, "-h"}).out, help.out);

    const ProcessResult version = run_process({VELMORA_PATH, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("velmora ") + KVLIB_VERSION_STRING + " (KVLIB " +
                               KVLIB_VERSION_STRING + ")\n");

    // Arguments velmora does not know reach the program: it counts as ever.
    const ProcessResult taken =
        run_process({"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", VELMORA_PATH, "--verbose", "x",
                     "--drive", "type text3 10; click btn3; wait 300; print text1; close", "-q"});
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.out.find("usage"), std::string::npos) << taken.out;
    EXPECT_NE(taken.out.find("text1="), std::string::npos) << taken.out;
}

}  // namespace
