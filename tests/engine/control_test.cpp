// What scripts cannot see of the control commands: the length of a
// KV_SLEEPT wait, and the errors of bad arguments and broken working
// positions, with the hook's answer as the result.
#include "kvlib/engine/control.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "kvlib/core/circuits.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/kvlib.hpp"

namespace kv::engine {
namespace {

using core::Value;
using Clock = std::chrono::steady_clock;

Value text(const char* s) {
    return Value::text(s);
}

class Control : public ::testing::Test {
  protected:
    // Starts again from KV_ON and then makes one server, one circuit and one branch in it, so each
    // table has a single record. A test may call it again to undo broken positions.
    void SetUp() override {
        install_routines();
        core::kv_on();
        core::kv_newserver(text("Server1"), text("Slave"), text("000"));
        core::set_table_value(core::Table::Flag3, Value::integer(2));
        core::kv_newcircuit(text("Main"));
        core::kv_newbranch(text("B"));
    }
    void TearDown() override {
        // The hook and the TICK routine are lambdas that refer to local variables of a test. Both
        // are replaced here because they would otherwise be called after those variables are gone.
        core::set_error_hook({});
        core::register_routine("TICK", core::NativeRoutine());
    }
    double seconds_of(const std::function<void()>& f) {
        // The steady clock is not moved by changes of the system time, so the measured wait cannot
        // come out short because of one.
        const Clock::time_point start = Clock::now();
        f();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

TEST_F(Control, SleepWaitsTheGivenSecondsCallingTheIdleList) {
    int ticks = 0;
    core::register_routine("TICK", [&](core::Args) {
        ++ticks;
        return Value();
    });
    core::kv_newr(text("TICK()"), text("TICK"));
    core::kv_addres(text("TICK"));
    EXPECT_GE(seconds_of([] { kv_sleept(text("1.5")); }), 1.5);
    // More than 100 calls in 1.5 seconds means one at least every 15 milliseconds or so: the wait
    // has to keep returning to the idle list and cannot be one long sleep.
    EXPECT_GT(ticks, 100);
}

TEST_F(Control, SleepWithoutIdleResistancesStillWaits) {
    EXPECT_GE(seconds_of([] { kv_sleept(text("0.3")); }), 0.3);
    // A number of seconds works as well as a text, while the logical in the next test is refused.
    // Only the lower limit is checked, since a busy machine may make the wait longer.
    EXPECT_GE(seconds_of([] { kv_sleept(Value::decimal(0.2)); }), 0.2);
}

TEST_F(Control, BadArgumentsAndBrokenPositionsAreReported) {
    struct Case {
        const char* what;
        std::function<Value()> call;
        const char* message;
        const char* result = nullptr;  // the SHOW form, for commands with a result
    } cases[] = {
        {"circuit name not a text",
         [] {
             kv_wcircuit(Value::integer(5));
             return Value();
         },
         "KV_WCIRCUIT needs the name as a text; it was given 5"},
        {"branch name not a text",
         [] {
             kv_wbranch(Value());
             return Value();
         },
         "KV_WBRANCH needs the name as a text; it was given NIL"},
        {"seconds not a text",
         [] {
             kv_sleept(Value::logical(true));
             return Value();
         },
         "KV_SLEEPT needs the number of seconds as a text; it was given .T."},
        {"working circuit past the table",
         [] {
             // Only one circuit exists, so position 4 lies past the table and must be reported
             // before it is used to reach a record.
             core::set_server(core::server_field::WorkingCircuit, Value::integer(4));
             kv_smson();
             return Value();
         },
         "working circuit 4 names no record of KV_CIRCUITS (1 records)"},
        {"working branch not a number",
         [] {
             core::set_server(core::server_field::WorkingBranch, text("x"));
             return kv_gbss();
         },
         "working branch \"x\" names no record of KV_BRANCHES (1 records)", "\"answer\""},
    };
    for (const Case& c : cases) {
        // The last two cases leave a broken working position in the server record, so every case
        // starts from a new one.
        SetUp();
        std::vector<std::string> errors;
        core::set_error_hook([&](const core::ErrorRecord& e) {
            errors.push_back(core::error_message(e));
            // What the hook returns stands in for the result of the failed command, which is why
            // KV_GBSS is expected to give "answer".
            return text("answer");
        });
        const Value result = c.call();
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << c.what << ": " << errors[0];
        // Nothing was written.
        EXPECT_EQ(core::show_value(core::table(core::Table::Circuits).at(1).as_list().at(5)),
                  "\"OFF\"")
            << c.what;
        if (c.result) {
            EXPECT_EQ(core::show_value(result), c.result) << c.what;
        }
    }
}

}  // namespace
}  // namespace kv::engine
