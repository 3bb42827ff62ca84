// The resistance index gives the answer of the plain walk; trace screens
// through the console.
#include "kvlib/core/resistances.hpp"

#include <gtest/gtest.h>

#include <random>

#include "kvlib/core/console.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/text.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::core {
namespace {

using ResistanceTest = testing::RuntimeTest;

// Random registrations, outside appends and outside writes, with lookups
// after each change: the indexed lookup and the walk always agree.
TEST_F(ResistanceTest, IndexAgreesWithTheWalk) {
    // The seed is fixed, so a failure comes back at the same step with the same addresses.
    std::mt19937 rng(11);
    // Short and long addresses, bytes beside the letters ('@' '[' '`' '{')
    // and bytes above 127, which letter case must leave alone.
    const char* names[] = {"A",
                           "a ",
                           " B",
                           "b",
                           "Circuits\\X\\Y\\Z",
                           "circuits\\x\\y\\z ",
                           "",
                           "  ",
                           "C D",
                           "c d",
                           "Circuits\\Main\\Main\\LongerSlotName",
                           "CIRCUITS\\MAIN\\MAIN\\LONGERSLOTNAME ",
                           "`az{@[",
                           "@AZ[@[",
                           "\xe9t\xe9 caf\xc3\xa9 address",
                           "\xc9T\xc9 CAF\xc3\xa9 ADDRESS"};
    const int kNames = sizeof names / sizeof *names;
    kv_newserver(Value::text("S1"), Value::text("Slave"), Value::text("000"));
    kv_newserver(Value::text("S2"), Value::text("Slave"), Value::text("000"));
    // The reference serves the loop only, since the kv_on() at the end puts another table in its
    // place.
    ListObj& t = table(Table::Resistances);
    for (int step = 0; step < 600; ++step) {
        // Two draws in six register, one each appends, renames or moves, and the last changes
        // nothing, so lookups also run on a table left as it was.
        switch (rng() % 6) {
            case 0:
            case 1:
                // kv_newr files the record under the server active in KV_AS, so that is set to 1
                // or 2 first.
                set_table_value(Table::As, Value::integer(1 + rng() % 2));
                kv_newr(Value::text("X()"), Value::text(names[rng() % kNames]));
                break;
            case 2:  // an application appends a record of its own, maybe malformed
                // One append in four has a single element and so no address; both lookups must get
                // past it. No note_write follows, because the append goes through the table's own
                // list.
                t.append(rng() % 4 == 0
                             ? Value::list({Value::integer(1)})
                             : Value::list({Value::integer(1 + rng() % 2), Value::text("Y()"),
                                            Value::text(names[rng() % kNames])}));
                break;
            case 3:  // an application renames a record in place
                if (!t.empty()) {
                    // Positions count from 1, so a draw from 0 to size - 1 is moved up by one. The
                    // empty check comes first because a remainder by zero is undefined.
                    Value& rec = t.at(1 + rng() % t.size());
                    if (rec.is_list() && rec.as_list().size() >= 3) {
                        rec.as_list().at(3) = Value::text(names[rng() % kNames]);
                        // The write went into the nested record through a reference, so the table
                        // has to be told of it; otherwise an index built earlier could still
                        // answer with the old address.
                        note_write(t);
                    }
                }
                break;
            case 4:  // or moves it to the other server
                if (!t.empty()) {
                    Value& rec = t.at(1 + rng() % t.size());
                    if (rec.is_list() && !rec.as_list().empty()) {
                        // The server number is stored as the decimal 1.0 or 2.0, where kv_newr's
                        // came from an integer, so both lookups must treat the two kinds alike.
                        // One-element records are moved too.
                        rec.as_list().at(1) = Value::decimal(1.0 + rng() % 2);
                        note_write(t);
                    }
                }
                break;
            default: break;
        }
        // Most of these differ from the stored names in case or outer blanks. "`AZ{@[" and
        // "@az[@[" differ only by 0x20 in bytes that are not letters, so folding by that bit alone
        // would confuse them. "missing" is never stored and server 3 never has a record, which
        // covers failed lookups.
        for (const char* wanted : {"a", "B ", "CIRCUITS\\X\\Y\\Z", "", "c d", "missing",
                                   "circuits\\main\\main\\longerslotname", "`AZ{@[", "@az[@[",
                                   "\xe9T\xe9 CAF\xc3\xa9 ADDRESS"})
            for (std::int64_t server : {1, 2, 3})
                ASSERT_EQ(find_resistance(wanted, server), find_resistance_by_walk(wanted, server))
                    << "step " << step << " address \"" << wanted << "\" server " << server;
    }
    // A fresh KV_ON is a new table: nothing of the old one is found.
    kv_on();
    // Position 0 means not found, as records count from 1.
    EXPECT_EQ(find_resistance("a", 1), 0u);
}

// A record holds server, call text and address in that order. The first call matters: it lets
// anything kept from "ONE()" show up as a wrong 1 after the text changes.
TEST_F(ResistanceTest, CallingAChangedCallTextRunsTheNewText) {
    kv_newserver(Value::text("S1"), Value::text("Slave"), Value::text("000"));
    register_routine("ONE", [](Args) { return Value::integer(1); });
    register_routine("TWO", [](Args) { return Value::integer(2); });
    kv_newr(Value::text("ONE()"), Value::text("R"));
    EXPECT_EQ(kv_callr("R").as_integer(), 1);
    table(Table::Resistances).at(1).as_list().at(2) = Value::text("TWO()");
    note_write(table(Table::Resistances));
    EXPECT_EQ(kv_callr("R").as_integer(), 2);
    // A call text that is no text is only noticed when the record is called, and the report names
    // the address "R".
    table(Table::Resistances).at(1).as_list().at(2) = Value::integer(5);
    note_write(table(Table::Resistances));
    kv_callr("R");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(error_message(errors[0]),
              "Error KVLIB/2101  Argument error: the call text registered under \"R\" is a "
              "number, not a text");
}

TEST_F(ResistanceTest, BadTargetsAndCallTextsAreReportedAndGiveTheHookValue) {
    kv_newserver(Value::text("S1"), Value::text("Slave"), Value::text("000"));
    kv_newr(Value::text("NOT ( PARSING"), Value::text("Broken"));
    // Replaces the fixture's hook with one that returns a recognisable value, so each result below
    // can be traced to it. It still records into errors, and TearDown removes it.
    set_error_hook([this](const ErrorRecord& e) {
        errors.push_back(e);
        return Value::text("hook");
    });
    EXPECT_EQ(show_value(kv_callr("Broken")), "\"hook\"");
    EXPECT_EQ(show_value(kv_callr(Value::integer(5))), "\"hook\"");
    EXPECT_EQ(show_value(kv_grfunc(Value())), "\"hook\"");
    // Three errors for three calls: registering the unparsable text reported nothing, and its
    // syntax error came only from kv_callr.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].gencode, gencode::Syntax);
    EXPECT_EQ(error_message(errors[1]),
              "Error KVLIB/2102  Argument error: KV_CALLR expects an address text, not a number");
    EXPECT_EQ(error_message(errors[2]),
              "Error KVLIB/2102  Argument error: KV_GRFUNC expects an address text, not a nothing");
}

TEST_F(ResistanceTest, TraceScreensGoThroughTheConsole) {
    auto capture = std::make_unique<CapturingConsole>();
    // Taken before the move, which leaves capture null; the console belongs to set_console from
    // then on.
    CapturingConsole* con = capture.get();
    set_console(std::move(capture));
    set_global("KV_VISIBLE", Value::logical(true));
    kv_newserver(Value::text("S1"), Value::text("Slave"), Value::text("000"));
    // Drops whatever kv_newserver wrote, leaving kv_newr's screen alone in the transcript.
    con->reset();
    kv_newr(Value::text("X()"), Value::text("A"));
    EXPECT_EQ(con->transcript(),
              "[colour BG+/RB][clear]\n Creating New RESISTANCE...\n\n\n"
              " FUNCTION NAME                : X()\n"
              " RESISTANCE ADDRESS           : A[key]\n");
    set_console(nullptr);
    // A plus makes the foreground bright: BG is 6, so 90 + 6 = 96, and the background RB is 40 + 5
    // = 45. Without it W gives 30 + 7 = 37.
    EXPECT_EQ(ansi_colour_sequence("BG+/RB"), "\x1b[96;45m");
    EXPECT_EQ(ansi_colour_sequence("W/N"), "\x1b[37;40m");
    EXPECT_EQ(ansi_colour_sequence("nonsense"), "");
}

}  // namespace
}  // namespace kv::core
