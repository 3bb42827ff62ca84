// The exchange table between processes: kvrun peers in one shared
// directory, started here with a time limit, request and answer, vetoes and
// data both ways, refusal, close, the reading position, bursts, two
// addressees, eight senders at once, and names that look like code.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "tests/comm/peers.hpp"

namespace kv::comm::testing {
namespace {

class Exchange : public ::testing::Test {
  protected:
    std::unique_ptr<Peer> start(const std::string& name, const std::string& script) {
        return std::make_unique<Peer>(KVRUN_PATH, dir_.path(), name, script);
    }
    std::string table() const { return dir_.path() + "/KV2.DBF"; }
    // The lines of a peer's output that begin with `prefix`, without their
    // pass numbers (" pass N").
    static std::vector<std::string> with(const Peer& p, const std::string& prefix) {
        std::vector<std::string> out;
        for (std::string l : p.lines()) {
            if (l.rfind(prefix, 0) != 0) continue;
            const std::size_t at = l.find(" pass ");
            if (at != std::string::npos && at + 6 < l.size() && l[at + 6] >= '0' &&
                l[at + 6] <= '9') {
                std::size_t end = at + 6;
                while (end < l.size() && l[end] >= '0' && l[end] <= '9') ++end;
                l.erase(at, end - at);
            }
            out.push_back(l);
        }
        return out;
    }
    TempDir dir_;
};

using Lines = std::vector<std::string>;

// R accepts, answers data with data and PING with PONG, and ends a few
// passes after the connection was closed; C connects at its first pass,
// sends, waits for both answers, closes, and sends once more (ignored).
TEST_F(Exchange, RequestVetoAndDataBothWaysThenClose) {
    auto r = start("r", R"KV(SERVER("R", {})
had := .F.
ROUTINE("ON_DATA", {|| KV_CSD("thanks")})
ROUTINE("ON_PING", {|| KV_CSV("PONG")})
ROUTINE("ON_PASS", {|| IIF(LEN(KV_SERVERS[KV_AS][29]) > 0, had := .T., NIL), ;
    IIF(had .AND. LEN(KV_SERVERS[KV_AS][29]) == 0 .AND. stop_at == 0, stop_at := passes + 50, NIL)})
RUN()
DUMP()
PRINT("R accepted", KV_SERVERS[KV_AS][29])
)KV");
    ASSERT_TRUE(r->wait_for("R ready 0")) << r->output();
    auto c = start("c", R"KV(SERVER("C", {"R"})
answers := 0
ROUTINE("ON_DATA", {|| answers := answers + 1})
ROUTINE("ON_PONG", {|| answers := answers + 1})
ROUTINE("ON_PASS", {|| IIF(passes == 1, (CONNECT(), KV_CSD("  hello  "), KV_CSV("PING")), NIL), ;
    IIF(answers == 2 .AND. stop_at == 0, (KV_CDISCONNECT(), KV_CSV("PING"), stop_at := passes + 1), NIL)})
RUN()
DUMP()
PRINT("C own", KV_SERVERS[KV_AS][30], KV_SERVERS[KV_AS][29])
)KV");
    EXPECT_EQ(c->finish(), 0);
    EXPECT_EQ(r->finish(), 0);
    EXPECT_EQ(with(*r, "R "), (Lines{"R ready 0", "R request from C", "R data", "R veto", "R PING",
                                     "R IN: hello", "R accepted {}"}))
        << r->output();
    EXPECT_EQ(with(*c, "C "), (Lines{"C ready 0", "C data", "C veto", "C PONG", "C IN: thanks",
                                     "C own 1 {1}"}))
        << c->output();
    // Every handled record is marked deleted; the request too, by the close.
    // The veto sent after the close is never handled.
    EXPECT_EQ(dbfread_records(table()),
              (Lines{"L|2|C|R|PING|1|FALSE", "D|1|C|Slave|EC|R|TRUE", "D|3|C|R|hello|1|FALSE",
                     "D|2|C|R|PING|1|FALSE", "D|3|R|C|thanks|1|FALSE", "D|2|R|C|PONG|1|FALSE",
                     "D|4|C|R||1|"}));
}

}  // namespace
}  // namespace kv::comm::testing
