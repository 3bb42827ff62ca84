// What scripts cannot see of the firing loop: the work area saved around
// request processing and restored for the resistances it calls, a
// resistance that runs another server's engine in the middle of a walk, and
// a run without a server.
#include "kvlib/engine/firing_loop.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kvlib/core/circuits.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/engine/control.hpp"
#include "kvlib/kvlib.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::engine {
namespace {

using core::Value;
namespace slot = core::slot;

Value text(const char* s) {
    return Value::text(s);
}

// A table layer with one current work area.
struct FakeAreas {
    std::string alias;
    std::int64_t record = 0;
    // Restores and the tests' own entries go into this one list, so it also shows their order
    // relative to each other.
    std::vector<std::string> log;

    // The callbacks capture this, so the object must neither move nor go away while the engine can
    // still call them.
    void install() {
        core::WorkAreas w;
        w.current_alias = [this] { return alias; };
        w.current_record = [this] { return record; };
        w.restore = [this](std::string_view a, std::int64_t r) {
            // Logged even when the place does not change, so a second restore to the same record
            // still leaves an entry.
            log.push_back("restore " + std::string(a) + " " + std::to_string(r));
            alias = a;
            record = r;
        };
        core::set_work_areas(std::move(w));
    }
    std::string where() const { return alias + " " + std::to_string(record); }
};

class FiringLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        install_routines();
        // The tests replace the request step and the table layer's work
        // areas; the next test in this process gets KVLIB's back.
        request_step.emplace("KV_CVSER");
        work_areas.emplace();
        core::kv_on();
        core::kv_newserver(text("Server1"), text("Slave"), text("000"));
        core::set_table_value(core::Table::Flag3, Value::integer(2));
        core::kv_newcircuit(text("Main"));
        core::kv_mswitch(text("ON"));
        core::kv_newbranch(text("B"));
        core::kv_bswitch(text("ON"));
        core::kv_nresis(text("S1"));
        core::kv_newr(text("SLOT()"), text("Circuits\\Main\\B\\S1"));
    }
    void TearDown() override {
        request_step.reset();
        work_areas.reset();
        core::register_routine("SLOT", core::NativeRoutine());
        core::register_routine("LOG", core::NativeRoutine());
        core::register_routine("NESTED", core::NativeRoutine());
        core::set_error_hook({});
    }

    std::optional<core::testing::KeepsRoutine> request_step;
    std::optional<core::testing::KeepsWorkAreas> work_areas;
};

// Texts come out in quotes, so an unset alias stays visible: during request processing the result
// is .T. "APP" 7, outside it .F. "" 0.
std::string saved_slots() {
    return core::show_value(core::sysmem(slot::RequestProcessing)) + " " +
           core::show_value(core::sysmem(slot::SavedAlias)) + " " +
           core::show_value(core::sysmem(slot::SavedRecord));
}

TEST_F(FiringLoop, RequestProcessingRunsWithTheApplicationsWorkAreaSaved) {
    FakeAreas areas;
    areas.alias = "APP";
    areas.record = 7;
    areas.install();
    int passes = 0;
    core::register_routine("KV_CVSER", [&](core::Args) {
        areas.log.push_back("cvser sees " + saved_slots());
        // Request processing works in the exchange table ...
        areas.alias = "KV2";
        // Differs from the application's record 7, so a missing restore would show in the SLOT
        // entry.
        areas.record = 3;
        // ... and a resistance it calls finds the application's table again.
        core::kv_callr("Circuits\\Main\\B\\S1");
        // The call above left the application's table current. Selecting the exchange table again
        // gives the loop something to put back when this routine returns, which is the second
        // restore of each pass.
        areas.alias = "KV2";
        // Shutting down in the second request ends the run before that pass walks its slots, so
        // the expected log has just one slot entry outside request processing and ends with a
        // restore.
        if (++passes == 2) kv_shutdown();
        return Value();
    });
    core::register_routine("SLOT", [&](core::Args) {
        areas.log.push_back("slot in " + areas.where() + ", " + saved_slots());
        return Value();
    });
    kv_fireon();
    const std::vector<std::string> expected = {
        "cvser sees .T. \"APP\" 7",
        "restore APP 7",
        "slot in APP 7, .T. \"APP\" 7",
        "restore APP 7",
        // The walk itself: no request processing, nothing to restore.
        "slot in APP 7, .F. \"\" 0",
        "cvser sees .T. \"APP\" 7",
        "restore APP 7",
        "slot in APP 7, .T. \"APP\" 7",
        "restore APP 7",
    };
    EXPECT_EQ(areas.log, expected);
    EXPECT_EQ(saved_slots(), ".F. \"\" 0");
}

TEST_F(FiringLoop, NoWorkAreaIsRestoredWhenNoneWasCurrent) {
    // Alias and record keep their defaults, so no work area is current when the run starts.
    FakeAreas areas;
    areas.install();
    core::register_routine("KV_CVSER", [&](core::Args) {
        areas.log.push_back("cvser sees " + saved_slots());
        areas.alias = "KV2";
        areas.record = 3;
        kv_shutdown();
        return Value();
    });
    kv_fireon();
    EXPECT_EQ(areas.log, std::vector<std::string>{"cvser sees .T. \"\" 0"});
    // With nothing saved there is nothing to go back to, so the table chosen by request processing
    // stays current.
    EXPECT_EQ(areas.where(), "KV2 3");
    EXPECT_EQ(saved_slots(), ".F. \"\" 0");
}

TEST_F(FiringLoop, UnregisteredSystemsAndRequestStepsLetTheServerFire) {
    int fired = 0;
    core::register_routine("SLOT", [&](core::Args) {
        // The fixture defines a single slot, so three firings mean three passes of the loop.
        if (++fired == 3) kv_shutdown();
        return Value();
    });
    kv_fireon();
    EXPECT_EQ(fired, 3);
}

// The inner walk rebuilds the index over KV_RES that the outer walk is
// using (the resistance writes a table first); the outer walk must carry on
// from the table, not from what the old index held.
TEST_F(FiringLoop, AResistanceMayRunAnotherServersEngineMidWalk) {
    std::string log;
    core::register_routine("LOG", [&](core::Args a) {
        log += std::string(a[0].as_text()) + " ";
        // S3 is the last slot of the first server and T1 the only one of the second, so each ends
        // its own run after one pass.
        if (a[0].as_text() == "S3" || a[0].as_text() == "T1") kv_shutdown();
        return Value();
    });
    core::register_routine("NESTED", [&](core::Args) {
        log += "M1 ";
        // No record changes here; announcing a write is enough to make the index out of date.
        core::note_write(core::table(core::Table::Res));
        core::set_table_value(core::Table::As, Value::integer(2));
        // Cleared only after server 2 has become active, because set_server writes to the active
        // server. T1 left the flag set in the inner run before, and the next one could not fire T1
        // with it.
        core::set_server(core::server_field::Shutdown, Value::logical(false));
        kv_fireon();
        // The outer walk goes on for server 1, and S3 must shut down that server.
        core::set_table_value(core::Table::As, Value::integer(1));
        return Value();
    });
    core::kv_mresis(text("M1"));
    core::kv_nresis(text("S2"));
    core::kv_nresis(text("S3"));
    core::kv_newr(text("NESTED()"), text("M1"));
    // S1 is SLOT() (the fixture's).
    core::register_routine("SLOT", [&](core::Args) {
        log += "S1 ";
        return Value();
    });
    core::kv_newr(text("LOG('S2')"), text("Circuits\\Main\\B\\S2"));
    core::kv_newr(text("LOG('S3')"), text("Circuits\\Main\\B\\S3"));
    // The definitions that follow belong to the new server, so all those of server 1 come before
    // this line.
    core::kv_newserver(text("Server2"), text("Slave"), text("000"));
    core::kv_newcircuit(text("Side"));
    core::kv_mswitch(text("ON"));
    core::kv_newbranch(text("X"));
    core::kv_bswitch(text("ON"));
    core::kv_nresis(text("T1"));
    core::kv_newr(text("LOG('T1')"), text("Circuits\\Side\\X\\T1"));
    core::set_table_value(core::Table::As, Value::integer(1));
    for (SlotWalk walk : {SlotWalk::Indexed, SlotWalk::Plain}) {
        log.clear();
        // S3 set this flag in the round before, so the second walk needs it cleared.
        core::set_server(core::server_field::Shutdown, Value::logical(false));
        set_slot_walk(walk);
        kv_fireon();
        set_slot_walk(SlotWalk::Indexed);
        // M1 is called twice for each slot, and each call runs the inner engine up to T1. Two M1
        // T1 pairs and the slot's own entry, for three slots, give 3 * 5 = 15 words.
        EXPECT_EQ(log, "M1 T1 M1 T1 S1 M1 T1 M1 T1 S2 M1 T1 M1 T1 S3 ")
            << (walk == SlotWalk::Indexed ? "indexed" : "plain");
    }
}

TEST_F(FiringLoop, WithoutAServerTheRunReportsOnceAndReturns) {
    std::vector<std::string> errors;
    core::set_error_hook([&](const core::ErrorRecord& e) {
        errors.push_back(core::error_message(e));
        return Value();
    });
    core::set_table_value(core::Table::As, Value::integer(0));
    kv_fireon();
    // Stops the test when the list is empty, so that errors[0] below has an entry to read.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("no active server"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace kv::engine
