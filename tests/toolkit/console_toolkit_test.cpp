// The console backend that kvrun reports through: releasing the main window
// ends the program as the other backends do, with every table closed first.
// Run in a forked child, so that a backend that ends the process some other
// way is seen rather than taken for a pass.
#include "toolkit/console/console_toolkit.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "kvlib/core/ending.hpp"
#include "kvlib/core/resistances.hpp"
#include "tests/support/run_process.hpp"

namespace kv::toolkit {
namespace {

TEST(ConsoleToolkit, ReleasingTheMainWindowClosesTheTablesAndEndsWithZero) {
    kv::testing::ProcessResult r = kv::testing::run_forked([] {
        ConsoleToolkit tk;
        kv::core::WorkAreas w;
        w.close_all = [] { std::printf("close all tables\n"); };
        kv::core::set_work_areas(w);
        kv::core::set_program_exit([](int code) {
            std::printf("end %d\n", code);
            std::fflush(stdout);
            _exit(code);
        });
        WindowDefinition side;
        side.name = "side";
        tk.define_window(side);
        WindowDefinition main_window;
        main_window.name = "main";
        main_window.main_window = true;
        tk.define_window(main_window);

        tk.do_method("SIDE", "Release");
        std::printf("side released\n");
        tk.do_method("Main", "RELEASE");
    });
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "side released\nclose all tables\nend 0\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace kv::toolkit
