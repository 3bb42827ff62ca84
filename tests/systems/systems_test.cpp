// The systems step and the raising of events when something goes wrong
// inside a handler or a start function: the active server is restored on
// every way out, and the error reaches the hook.
#include <gtest/gtest.h>

#include "tests/support/runtime_fixture.hpp"

namespace kv::systems {
namespace {

using core::testing::run;

class SystemsErrors : public core::testing::RuntimeTest {};

TEST_F(SystemsErrors, AHandlerThatFailsLeavesTheRaiserActive) {
    run(R"kv(
KV_NEWSERVER("H", "Slave", "000")
KV_NEWR("NO_SUCH_ROUTINE()", "BROKEN")
KV_NEWR("KV_SFOFF()", "REFUSE")
KV_SYSADD(1, "BROKEN", 3, "")
KV_SYSADD(1, "REFUSE", 3, "")
KV_NEWSERVER("R", "Slave", "000")
KV_SYSON()
answer := KV_SYSRUN(1)
)kv");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].operation, "NO_SUCH_ROUTINE");
    EXPECT_EQ(core::active_server(), 2);
    // The handler after the failing one still ran, inside its own server.
    EXPECT_TRUE(core::lookup("ANSWER")->is_logical());
    EXPECT_FALSE(core::lookup("ANSWER")->as_logical());
    EXPECT_TRUE(core::sysmem(core::slot::SystemAnswer).is_true());
}

TEST_F(SystemsErrors, AStartFunctionThatFailsIsForgottenAndTheNetworkServerStaysActive) {
    run(R"kv(
KV_NEWSERVER("Net", "Network", "000")
KV_SETDS("NO_SUCH_START")
KV_SETCS("SWITCHER")
ROUTINE("SWITCHER", {|| KV_NEWSERVER("Made", "Slave", "000")})
KV_FIREON()
)kv");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].operation, "NO_SUCH_START");
    EXPECT_EQ(core::active_server(), 1);
    EXPECT_EQ(core::sysmem(core::slot::DataStartFunction).as_text(), "");
    EXPECT_EQ(core::sysmem(core::slot::CodeStartFunction).as_text(), "");
    EXPECT_EQ(core::table(core::Table::Servers).size(), 2u);
}

TEST_F(SystemsErrors, AnEventNumberOutsideTheListsChangesNothing) {
    for (const char* statement : {"KV_SYSADD(0, 'A', 1, '')", "KV_SYSADD(24, 'A', 1, '')",
                                  "KV_SYSDEL(1.5, '', 1, '')", "KV_SYSRUN('1')"}) {
        SCOPED_TRACE(statement);
        core::kv_on();
        errors.clear();
        run(std::string("KV_NEWSERVER('S', 'Slave', '000')\n") + statement + "\n");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].operation.find("names no system list (events are 1-23)"),
                  std::string::npos);
        for (const Value& list : core::table(core::Table::Sssys).items)
            EXPECT_TRUE(list.as_list().empty());
    }
}

}  // namespace
}  // namespace kv::systems
