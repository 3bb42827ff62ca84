// The change stamps of the tables: which changes move which table's stamp,
// made by scripts and by the runtime; and the scoped switch of the active
// server, which puts KV_AS back however its scope ends.
#include "kvlib/core/table_stamp.hpp"

#include <functional>
#include <stdexcept>
#include <string>

#include "kvlib/core/servers.hpp"
#include "kvlib/core/text.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::core {
namespace {

using testing::run;
using Since = TableStamp::Since;

const char* since_text(Since s) {
    switch (s) {
        case Since::Nothing: return "nothing";
        case Since::Appends: return "appends";
        case Since::Other: return "other";
    }
    return "?";
}

class TableStampTest : public testing::RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        prepare();
    }

    // Two tables with a cache over each: records R1 and R2 in KV_RES, C1
    // in KV_CIRCUITS, and the list SHARED standing in both tables.
    void prepare() {
        kv_on();
        run(R"(
W := {1, 2}
SHARED := {1, 1, 1, 1, "S"}
APPEND(KV_RES, {1, 1, 1, 1, "R1"})
APPEND(KV_RES, {1, 1, 1, 2, "R2"})
APPEND(KV_RES, SHARED)
APPEND(KV_CIRCUITS, {1, 1, "C1", "", "ON"})
APPEND(KV_CIRCUITS, SHARED)
)");
        take(res, Table::Res);
        take(circuits, Table::Circuits);
    }

    // What a cache does when it reads a table: marks every record, then
    // takes the stamp.
    static void take(TableStamp& stamp, Table t) {
        for (const Value& rec : table(t).items) stamp.mark(rec);
        stamp.take(table(t));
    }

    TableStamp res{Table::Res};
    TableStamp circuits{Table::Circuits};
};

TEST_F(TableStampTest, EachChangeMovesTheStampsOfTheTablesThatReadFromIt) {
    struct Case {
        const char* what;
        std::function<void()> change;
        Since res, circuits;
    } cases[] = {
        {"nothing", [] {}, Since::Nothing, Since::Nothing},
        {"a script writes a record", [] { run("KV_RES[1][3] := 2"); }, Since::Other,
         Since::Nothing},
        {"a script writes the table's list",
         [] { run("KV_CIRCUITS[1] := {1, 2, 'C2', '', 'ON'}"); }, Since::Nothing, Since::Other},
        {"a script extends a record", [] { run("APPEND(KV_RES[2], 0)"); }, Since::Other,
         Since::Nothing},
        {"a list held by two tables", [] { run("SHARED[5] := 'T'"); }, Since::Other, Since::Other},
        {"a list no cache read", [] { run("W[1] := 3"); }, Since::Nothing, Since::Nothing},
        {"another table's record", [] { run("KV_SYSMEM[37] := 'X'"); }, Since::Nothing,
         Since::Nothing},
        {"an append of the runtime",
         [] { table(Table::Res).append(Value::list({Value::integer(1)})); }, Since::Appends,
         Since::Nothing},
        {"a removal of the runtime, then an append: the same length",
         [] {
             ListObj& t = table(Table::Res);
             const Value last = t.at(t.size());
             t.remove(1);
             t.append(last);
         },
         Since::Other, Since::Nothing},
        {"a script's removal, then an append",
         [] { run("REMOVE(KV_CIRCUITS, 1)\nAPPEND(KV_CIRCUITS, {1, 3, 'C3', '', 'ON'})"); },
         Since::Nothing, Since::Other},
        {"C++ code that tells of a write into a record",
         [] { note_write(table(Table::Res).at(2).as_list()); }, Since::Other, Since::Nothing},
        {"another list in the table's variable", [] { run("KV_RES := {}"); }, Since::Other,
         Since::Nothing},
        {"KV_ON", [] { kv_on(); }, Since::Other, Since::Other},
    };
    for (const Case& c : cases) {
        prepare();
        c.change();
        EXPECT_STREQ(since_text(res.since(table(Table::Res))), since_text(c.res)) << c.what;
        EXPECT_STREQ(since_text(circuits.since(table(Table::Circuits))), since_text(c.circuits))
            << c.what;
    }
    EXPECT_TRUE(errors.empty()) << error_message(errors.front());
}

TEST_F(TableStampTest, AStampTakenAgainHoldsUntilTheNextChange) {
    run("KV_RES[1][3] := 2");
    ASSERT_EQ(res.since(table(Table::Res)), Since::Other);
    take(res, Table::Res);
    EXPECT_EQ(res.since(table(Table::Res)), Since::Nothing);
    res.forget();
    EXPECT_EQ(res.since(table(Table::Res)), Since::Other);
}

class ServerSwitchTest : public testing::RuntimeTest {
  protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        for (const char* name : {"ONE", "TWO", "THREE"})
            kv_newserver(Value::text(name), Value::text("Slave"), Value::text("000"));
        set_active_server(1);
    }
    static std::string as() { return show_value(table_value(Table::As)); }
};

TEST_F(ServerSwitchTest, PutsBackWhatKvAsHeldOnEveryWayOut) {
    {
        ServerSwitch to_two(2);
        EXPECT_EQ(active_server(), 2);
        EXPECT_EQ(show_value(server(server_field::Name)), "\"TWO\"");
    }
    EXPECT_EQ(as(), "1");

    // Switched again inside the scope, and left early.
    auto early = [] {
        ServerSwitch each;
        each.to(Value::integer(2));
        each.to(Value::integer(3));
        if (active_server() == 3) return;
        ADD_FAILURE() << "not switched";
    };
    early();
    EXPECT_EQ(as(), "1");

    // Left by an exception, as a test's error hook leaves a failing call.
    try {
        ServerSwitch to_three(3);
        throw std::runtime_error("unwound");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(as(), "1");

    // Whatever a script stored there comes back as it was.
    run("KV_AS := 'none'");
    {
        ServerSwitch to_two(2);
        EXPECT_EQ(active_server(), 2);
    }
    EXPECT_EQ(as(), "\"none\"");
    EXPECT_EQ(active_server(), 0);
}

TEST_F(ServerSwitchTest, TheIdleListRunsEachEntryForItsServerAndPutsBackTheCaller) {
    register_routine("WHO", [](Args) {
        run("SEEN := SEEN + SHOW(KV_AS)");
        return Value();
    });
    run(R"KV(
SEEN := ""
KV_AS := 2
KV_NEWR("WHO()", "IDLE")
KV_ADDRES("IDLE")
KV_AS := 3
KV_NEWR("WHO()", "IDLE")
KV_ADDRES("IDLE")
KV_AS := 1
KV_DOEVENTS()
)KV");
    EXPECT_EQ(show_value(*lookup("SEEN")), "\"23\"");
    EXPECT_EQ(as(), "1");
}

}  // namespace
}  // namespace kv::core
