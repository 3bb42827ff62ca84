// What the scripts cannot see of the matter model: the colours, clearing
// and key wait of its trace screens.
#include <memory>

#include "kvlib/core/console.hpp"
#include "tests/matter/fixture.hpp"

namespace kv::matter {
namespace {

using testing::MatterTest;
using testing::run;

// Runs a script with KV_VISIBLE on against a capturing console and compares the whole transcript,
// so the order of colour, clear, text and key wait counts too. No shell is made before KV_NEWVAR,
// hence shell and subshell 0 beside atom 1.
TEST_F(MatterTest, TraceScreensClearInTheirColoursAndWaitForAKey) {
    auto capture = std::make_unique<core::CapturingConsole>();
    // Taken before the move empties capture; it stays the test's way to the installed console.
    core::CapturingConsole* console = capture.get();
    core::set_console(std::move(capture));
    run(R"(
KV_NEWSERVER("S1", "Slave", "000")
KV_FLAG := 1
KV_FLAG2 := 1
KV_VISIBLE := .T.
KV_NEWATOM("A")
KV_NEWVAR("Q", 9)
)");
    // Copied out before the console is replaced, after which the pointer is not used.
    const std::string transcript = console->transcript();
    core::set_console(nullptr);
    EXPECT_EQ(transcript,
              "[colour BG+/RB][clear]\n Creating New ATOM...\n\n"
              "\n ATOM NAME                : A\n ATOM ID                  :          1[key]\n"
              "[colour BG+/RB][clear]\n\n"
              "\n ATOM ID                :          1\n SHELL ID               :          0"
              "\n SUBSHELL ID            :          0\n ELECTRON ID            :          1"
              "\n ELECTRON TYPE          :          9\n ELECTRON NAME          : Q[key]\n");
}

}  // namespace
}  // namespace kv::matter
