// The one ending of the program: from each place the program ends (the end
// of a script, a runtime error's report in kvrun and in a program with exit
// code 0, the main window released, a syntax error, an error before the
// error system is installed), every registered clean-up step runs once,
// newest first, after what the ending place itself does, and the process
// exits with the status of that ending. Each case runs in a forked child.
#include "kvlib/core/ending.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/errorsys.hpp"
#include "errors/html_log.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/kvlib.hpp"
#include "tests/errors/support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_process.hpp"
#include "toolkit/console/console_toolkit.hpp"
#include "toolkit/routines.hpp"
#include "toolkit/toolkit.hpp"
#include "tools/kvrun/kvrun.hpp"

namespace kv::core {
namespace {

using kv::testing::TempDir;
using kv::testing::write_file;

// Three steps that say when they run; the middle one is withdrawn again,
// so it must never run.
void register_steps() {
    for (const char* name : {"tables", "sockets", "terminal"}) {
        const CleanupId id = add_cleanup(name, [name] { std::printf("step %s\n", name); });
        if (std::string(name) == "sockets") remove_cleanup(id);
    }
}

// kvrun on a script, as its command line would run it.
void kvrun(const std::string& script_path, const std::string& log_path) {
    std::string args[] = {"kvrun", "--errorlog", log_path, script_path};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    kv::kvrun::run(4, argv);
}

struct Case {
    const char* name;
    const char* script;  // for the kvrun cases, else nullptr
    std::function<void()> end;
    int status;
    const char* out_before_steps;
};

TEST(Ending, EveryPlaceRunsEachStepOnceNewestFirstWithItsStatus) {
    TempDir dir;
    const std::string script = dir.file("script.kv"), log = dir.file("ErrorLog.htm");
    const Case cases[] = {
        {"the end of a script", "PRINT(\"last line\")", nullptr, 0, "last line\n"},
        {"a runtime error in kvrun", "PRINT(\"before\")\nPRINT(NOSUCHVAR)", nullptr, 1, "before\n"},
        {"a syntax error in kvrun", "PRINT((", nullptr, 1, ""},
        {"QUIT() in kvrun", "PRINT(\"before\")\nQUIT()\nPRINT(\"not reached\")", nullptr, 0,
         "before\n"},
        {"the main window released under kvrun",
         "_DEFINEWINDOW(\"main\", \"Main\", 1, 1, 10, 10, NIL, NIL, NIL, .T., \"\")\n"
         "DOMETHOD(\"main\", \"Release\")\nPRINT(\"not reached\")",
         nullptr, 0, ""},
        {"a report in a program whose exit code is 0", nullptr,
         [&] {
             kv::install_routines();
             kv::errors::install();
             kv::toolkit::set_toolkit(std::make_unique<kv::toolkit::ConsoleToolkit>());
             kv::errors::configure_error_log_file(log);
             kv::errors::errorsys();
             raise_error(gencode::Argument, 1, "Argument error", "the test");
         },
         0, ""},
        {"an error before the error system is installed", nullptr,
         [] { raise_error(gencode::Argument, 1, "Argument error", "the test"); }, 1, ""},
        {"the main window released on the console backend", nullptr,
         [] {
             kv::toolkit::ConsoleToolkit tk;
             kv::toolkit::WindowDefinition main_window;
             main_window.name = "main";
             main_window.main_window = true;
             tk.define_window(main_window);
             tk.do_method("main", "Release");
         },
         0, ""},
        {"core's ending called directly", nullptr, [] { end_program(7); }, 7, ""},
    };
    for (const Case& c : cases) {
        if (c.script) write_file(script, c.script);
        kv::testing::ProcessResult r = kv::testing::run_forked([&] {
            register_steps();
            if (c.script)
                kvrun(script, log);
            else
                c.end();
            std::printf("the ending returned\n");
        });
        ASSERT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, std::string(c.out_before_steps) + "step terminal\nstep tables\n")
            << c.name;
    }
}

TEST(Ending, AStepThatEndsTheProgramAgainLeavesTheRestToThatEndingAndRunsNothingTwice) {
    kv::testing::ProcessResult r = kv::testing::run_forked([] {
        add_cleanup("first", [] { std::printf("first\n"); });
        add_cleanup("second", [] {
            std::printf("second ends again\n");
            end_program(3);
        });
        add_cleanup("third", [] { std::printf("third\n"); });
        end_program(5);
    });
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "third\nsecond ends again\nfirst\n");
    EXPECT_EQ(r.status, 3);  // the inner ending's status
}

TEST(Ending, AReplacedExitObservesTheEndingAndTheStepsAreGoneAfterIt) {
    std::vector<std::string> ran;
    int status = -1;
    set_program_exit([&](int s) { status = s; });
    add_cleanup("a", [&] { ran.push_back("a"); });
    add_cleanup("b", [&] { ran.push_back("b"); });
    EXPECT_EQ(pending_cleanups(), (std::vector<std::string>{"a", "b"}));
    end_program(4);
    end_program(6);
    set_program_exit({});
    EXPECT_EQ(ran, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(status, 6);
    EXPECT_TRUE(pending_cleanups().empty());
}

}  // namespace
}  // namespace kv::core
