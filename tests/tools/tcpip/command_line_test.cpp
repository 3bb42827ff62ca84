// tcpip's command line seen from outside: its help, its usage errors and a
// console file it cannot write, each ending the program at once with its
// status and one line on standard error naming what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/run_process.hpp"

namespace {

using kv::testing::run_process;

TEST(TcpipCommandLine, WrongArgumentsAndAnUnwritableConsoleEndWithStatusTwo) {
    kv::testing::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* err;  // standard error, whole
    } cases[] = {
        {"unknown argument",
         {"--nonsense"},
         "tcpip: unknown argument --nonsense\n"
         "usage: tcpip [--shared DIR] [--console PATH] [--quiet]\n"},
        {"shared needs a directory",
         {"--shared"},
         "tcpip: --shared needs a directory\n"
         "usage: tcpip [--shared DIR] [--console PATH] [--quiet]\n"},
        {"console file in no directory",
         {"--shared", dir.path(), "--console", "no-such-dir/tcpip.con"},
         "tcpip: cannot write the console file no-such-dir/tcpip.con: No such file or "
         "directory\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {TCPIP_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run_process(argv, "", dir.path(), 20);
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

TEST(TcpipCommandLine, HelpTellsTheOptionsAndEndsWithStatusZero) {
    const auto r = run_process({TCPIP_PATH, "--help"}, "", "", 20);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("usage: tcpip [--shared DIR] [--console PATH] [--quiet]\n", 0), 0u)
        << r.out;
    for (const char* option : {"--shared DIR", "--console PATH", "--quiet", "--help"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    EXPECT_EQ(r.err, "");
}

}  // namespace
