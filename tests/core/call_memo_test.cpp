// KV_CALLR through a memo gives what the plain KV_CALLR gives, whatever
// happens to the registry between two calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/kvlib.hpp"

namespace kv::core {
namespace {

// Applies a series of changes to the registry and, after each, calls the same address through a
// memo and without one. Both calls must run the same routine, seen by the letter it adds to a
// shared string, and agree on whether the result is nil. One memo serves the whole series, so an
// answer kept too long shows up as a wrong letter.
Value text(const char* s) {
    return Value::text(s);
}

TEST(CallMemo, FollowsEveryChangeOfTheRegistry) {
    install_routines();
    std::string called;
    for (const char* name : {"A", "B", "C"})
        register_routine(name, [&called, name](Args) {
            called += name;
            return Value::text(name);
        });
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* expected;  // what the call runs afterwards
    } cases[] = {
        {"first call", [] {}, "A"},
        {"again", [] {}, "A"},
        {"a later registration under the same address", [] { kv_newr(text("B()"), text("ADDR")); },
         "A"},
        {"the call text rewritten",
         [] {
             // Edits the row in place without a registering call, so note_write has to follow to
             // make the change known.
             table(Table::Resistances).at(1).as_list().at(resistance_field::CallText) = text("C()");
             note_write(table(Table::Resistances));
         },
         "C"},
        {"another server, with nothing registered",
         [] { kv_newserver(text("Two"), text("Slave"), text("000")); }, ""},
        {"registered for it afterwards", [] { kv_newr(text("B()"), text(" addr")); }, "B"},
        {"back to the first server", [] { set_table_value(Table::As, Value::integer(1)); }, "C"},
        {"the table replaced",
         [] {
             // Here the whole list is swapped through the cell, with no note_write; the new row
             // belongs to server 1, the current one again.
             table_cell(Table::Resistances)->global =
                 Value::list({Value::list({Value::integer(1), text("B()"), text("ADDR")})});
         },
         "B"},
    };
    kv_on();
    kv_newserver(text("One"), text("Slave"), text("000"));
    kv_newr(text("A()"), text("ADDR"));
    CallMemo memo;
    // The order matters: server 1 answers "C" on return only because an earlier case rewrote its
    // call text.
    for (const Case& c : cases) {
        c.change();
        called.clear();
        const Value through_memo = kv_callr("ADDR", memo);
        EXPECT_EQ(called, c.expected) << c.what;
        called.clear();
        const Value plain = kv_callr("ADDR");
        EXPECT_EQ(called, c.expected) << c.what;
        EXPECT_EQ(through_memo.is_nil(), plain.is_nil()) << c.what;
    }
}

}  // namespace
}  // namespace kv::core
