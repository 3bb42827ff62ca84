// What the gateway object writes into the exchange table, read back with
// dbfread: kvrun runs a client at level 3 in a temporary shared directory,
// and every record addressed to the gateway server is checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/peers.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/script_parts.hpp"

namespace kv::tcp {
namespace {

using Lines = std::vector<std::string>;
using comm::testing::dbfread_records;
using kv::testing::TempDir;

// A client with a connection TOX to the server X, made before layer 3.
const std::string kClient = R"kv(KV_ON()
KV_SVSP(".")
KV_NEWSERVER("Client", "Slave", "000")
KV_FLAG2 := 3
)kv" + kv::testing::script::connection("TOX", {{"A", 5}, {"S", 6}, {"SS", 7}, {"E", 8}}, "\"X\"");

Lines run_client(const std::string& statements) {
    TempDir dir;
    const auto r =
        kv::testing::run_process({KVRUN_PATH}, std::string(kClient) + statements, dir.path(), 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "done\n") << r.err;
    return dbfread_records(dir.path() + "/KV2.DBF");
}

// Connected at level 2 to X, then X given a point and layer 3 switched on:
// the veto for X and the close go to the gateway, whose methods write to
// TCPIP only: the veto name as data and SENDVETO, then one CLOSE and the
// close of the connection. Nothing more reaches X, and nothing recurses.
TEST(GatewayRecords, SendsAfterALevelTwoConnectGoToTheGatewayServerOnce) {
    EXPECT_EQ(run_client(R"kv(KV_SVSL("2")
KV_SCC("A", "S", "SS", "E")
KV_CCONNECT()
KV_DSAP("X", "192.0.2.1", "4000")
KV_SVSL("3")
KV_CSV("HELLO")
KV_CDISCONNECT()
PRINT("done")
)kv"),
              (Lines{"L|1|Client|Slave|000|X|FALSE", "L|3|Client|TCPIP|HELLO|1|FALSE",
                     "L|2|Client|TCPIP|SENDVETO|1|FALSE", "L|2|Client|TCPIP|CLOSE|1|FALSE",
                     "L|4|Client|TCPIP||1|"}));
}

// Binding at level 3 with MULTISEND true and FEEDBACK false: a connection
// request, the address, the port, BIND, MULTISENDON, FEEDBACKOFF; then a
// send without a connect goes through the gateway.
TEST(GatewayRecords, ListenWritesItsSixRecordsInOrder) {
    EXPECT_EQ(run_client(R"kv(KV_SVSL("3")
KV_OOP1("VSL3.MULTISEND", .T.)
KV_DSAP("Client", "127.0.0.1", "7000")
KV_STARTBIND()
KV_CSD("hello")
PRINT("done")
)kv"),
              (Lines{"L|1|Client|Slave|000|TCPIP|FALSE", "L|3|Client|TCPIP|127.0.0.1|1|FALSE",
                     "L|3|Client|TCPIP|7000|1|FALSE", "L|2|Client|TCPIP|BIND|1|FALSE",
                     "L|2|Client|TCPIP|MULTISENDON|1|FALSE", "L|2|Client|TCPIP|FEEDBACKOFF|1|FALSE",
                     "L|3|Client|TCPIP|hello|1|FALSE", "L|2|Client|TCPIP|SENDDATA|1|FALSE"}));
}

}  // namespace
}  // namespace kv::tcp
