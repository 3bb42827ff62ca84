// Records sent together over the exchange table (SendsTogether, as the
// gateway object sends a data item and its command word): none is in the
// table before the scope ends, then all are, in the order sent, under one
// open and one table lock, read back with dbfread; a lock held elsewhere
// refuses the group whole, with one "Lock Process Failed"; a scope left by
// an exception sends nothing of its group.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvlib/comm/exchange.hpp"
#include "kvlib/comm/medium.hpp"
#include "kvlib/core/console.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/dbf/dbf.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "tests/support/peers.hpp"
#include "tests/support/shared_tables_fixture.hpp"

namespace kv::comm::testing {
namespace {

using core::Value;
using Lines = std::vector<std::string>;

class SendsTogetherTest : public core::testing::SharedTablesTest {
  protected:
    void SetUp() override {
        SharedTablesTest::SetUp();
        core::testing::run("KV_SVSP(\"" + dir + "\")\nKV_SVSL(\"2\")\n" +
                           "KV_NEWSERVER(\"Client\", \"Slave\", \"000\")\n");
        // The direct sends carry the own connection's number.
        core::set_server(core::server_field::OwnConnection, Value::integer(7));
    }
    std::string table() const { return dir + "/KV2.DBF"; }
    static void send(exchange::Kind kind, const char* text) {
        exchange_send(kind, {Value::text("TCPIP")}, Value::text(text), true);
    }
    // A data item and its command word in one group, as SENDDATA sends them.
    static void send_item_and_word() {
        SendsTogether together;
        send(exchange::Kind::Data, "item");
        send(exchange::Kind::Veto, "SENDDATA");
    }
    // The table after a record "before" and then that group.
    const Lines kBeforeThenItemAndWord{"L|3|Client|TCPIP|before|7|FALSE",
                                       "L|3|Client|TCPIP|item|7|FALSE",
                                       "L|2|Client|TCPIP|SENDDATA|7|FALSE"};
};

TEST_F(SendsTogetherTest, TheRecordsGoOutTogetherInTheOrderSentWhenTheScopeEnds) {
    {
        SendsTogether together;
        send(exchange::Kind::Data, "127.0.0.1");
        send(exchange::Kind::Data, "7000");
        {
            SendsTogether inner;  // an inner scope adds to the outer one
            send(exchange::Kind::Veto, "CONNECT");
        }
        EXPECT_FALSE(std::filesystem::exists(table()))
            << "the table is not even opened before the outer scope ends";
    }
    EXPECT_EQ(dbfread_records(table()),
              (Lines{"L|3|Client|TCPIP|127.0.0.1|7|FALSE", "L|3|Client|TCPIP|7000|7|FALSE",
                     "L|2|Client|TCPIP|CONNECT|7|FALSE"}));
    // Without a scope, each send is in the table when it returns.
    send(exchange::Kind::Data, "alone");
    EXPECT_EQ(dbfread_records(table()).back(), "L|3|Client|TCPIP|alone|7|FALSE");
    EXPECT_EQ(console->transcript(), "");
    EXPECT_TRUE(errors.empty());
}

// One table lock for the whole group: held by another open, it refuses the
// group once, and not one of its records is written (an item without its
// word, or a word without its items, never stands in the table).
TEST_F(SendsTogetherTest, ALockHeldElsewhereRefusesTheWholeGroupOnce) {
    send(exchange::Kind::Data, "before");
    const Lines before = dbfread_records(table());
    ASSERT_EQ(before.size(), 1u);
    auto holder = dbf::Table::open(table(), dbf::exchange_layout());
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->lock_table());
    dbf::set_lock_wait(std::chrono::milliseconds(50));
    send_item_and_word();
    EXPECT_EQ(console->transcript(), "Lock Process Failed\n");
    EXPECT_EQ(dbfread_records(table()), before);
    holder.reset();
    send_item_and_word();
    EXPECT_EQ(dbfread_records(table()), kBeforeThenItemAndWord);
}

// A scope left by an exception (as the public face turns a runtime error
// into one) sends nothing of its group, and the next group goes out whole.
TEST_F(SendsTogetherTest, AScopeLeftByAnExceptionSendsNothingOfItsGroup) {
    send(exchange::Kind::Data, "before");
    struct Stop {};
    try {
        SendsTogether together;
        send(exchange::Kind::Data, "item");
        throw Stop{};
    } catch (const Stop&) {
    }
    EXPECT_EQ(dbfread_records(table()), (Lines{"L|3|Client|TCPIP|before|7|FALSE"}));
    send_item_and_word();
    EXPECT_EQ(dbfread_records(table()), kBeforeThenItemAndWord);
}

}  // namespace
}  // namespace kv::comm::testing
