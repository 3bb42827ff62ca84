// The exchange table between processes: kvrun peers in one shared
// directory, started here with a time limit, request and answer, vetoes and
// data both ways, refusal, close, the reading position, bursts, two
// addressees, eight senders at once, and names that look like code.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "kvlib/dbf/dbf.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "tests/support/files.hpp"
#include "tests/support/peers.hpp"
#include "tests/support/run_process.hpp"

namespace kv::comm::testing {
namespace {

class Exchange : public ::testing::Test {
  protected:
    std::unique_ptr<Peer> start(const std::string& name, const std::string& script) {
        return std::make_unique<Peer>(KVRUN_PATH, dir_.path(), name, script);
    }
    // A script that reads its server's name from KVX_NAME.
    std::unique_ptr<Peer> start_named(const std::string& server, const std::string& script) {
        return std::make_unique<Peer>(KVRUN_PATH, dir_.path(), server, script,
                                      std::vector<std::string>{"KVX_NAME=" + server});
    }
    std::string table() const { return dir_.path() + "/KV2.DBF"; }
    // Waits (a minute at most) until the table's first record is the
    // request of `from` marked accepted and the server that marked it has
    // let go of the table's lock: a test that appends after that cannot
    // meet the server's write, however slow the machine.
    bool request_accepted(const std::string& from) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const std::string start = "L|1|" + from + "|", accepted = "|TRUE";
        while (std::chrono::steady_clock::now() < end) {
            const std::vector<std::string> records = dbfread_records(table());
            const std::string first = records.empty() ? "" : records.front();
            if (first.rfind(start, 0) == 0 && first.size() >= accepted.size() &&
                first.compare(first.size() - accepted.size(), accepted.size(), accepted) == 0) {
                std::unique_ptr<dbf::Table> t = dbf::Table::open(table());
                if (!t || !t->lock_table()) return false;
                t->unlock();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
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
    // A table of five records (F's request to NOBODY and four data items),
    // then R, a server that prints "R follows N" the first time its reading
    // position drops below 5 (to N) and its position at the end; R's
    // first pass prints "R ready 5".
    std::unique_ptr<Peer> follower() {
        auto f = start("f", R"KV(SERVER("F", {"NOBODY"})
CONNECT()
FOR("i", 2, 5, {|| KV_CSD("old")})
)KV");
        EXPECT_EQ(f->finish(), 0);
        return start("r", R"KV(SERVER("R", {})
followed := .F.
ROUTINE("ON_DATA", {|| stop_at := passes + 5})
ROUTINE("ON_PASS", {|| IIF(KV_SERVERS[KV_AS][27] < 5 .AND. .NOT. followed, ;
    (PRINT("R follows", KV_SERVERS[KV_AS][27]), followed := .T.), NIL)})
RUN()
PRINT("R position", KV_SERVERS[KV_AS][27])
DUMP()
)KV");
    }
    kv::testing::TempDir dir_;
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
    EXPECT_EQ(with(*c, "C "),
              (Lines{"C ready 0", "C data", "C veto", "C PONG", "C IN: thanks", "C own 1 {1}"}))
        << c->output();
    // Every handled record is marked deleted; the request too, by the close.
    // The veto sent after the close is never handled. Where R's answers
    // stand among C's records depends on how the two processes' passes
    // interleave (the order of what each handled is checked above), so the
    // records are compared as a set.
    Lines records = dbfread_records(table());
    Lines expected{"L|2|C|R|PING|1|FALSE", "D|1|C|Slave|EC|R|TRUE",  "D|3|C|R|hello|1|FALSE",
                   "D|2|C|R|PING|1|FALSE", "D|3|R|C|thanks|1|FALSE", "D|2|R|C|PONG|1|FALSE",
                   "D|4|C|R||1|"};
    std::sort(records.begin(), records.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(records, expected);
}

// The pass numbers of a peer's lines that begin with `prefix`.
std::vector<long> passes_of(const Peer& p, const std::string& prefix) {
    std::vector<long> out;
    for (const std::string& l : p.lines()) {
        if (l.rfind(prefix, 0) != 0) continue;
        const std::size_t at = l.find(" pass ");
        if (at != std::string::npos) out.push_back(std::atol(l.c_str() + at + 6));
    }
    return out;
}

// A refused request: the requester's vetoes and data are written but never
// handled, and the request record says FALSE.
TEST_F(Exchange, RefusedRequestIgnoresVetoesAndData) {
    auto r = start("r", R"KV(SERVER("R", {})
ROUTINE("ON_REQUEST", {|| KV_REFCON()})
stop_position := 4
RUN()
PRINT("R accepted", KV_SERVERS[KV_AS][29])
)KV");
    ASSERT_TRUE(r->wait_for("R ready 0")) << r->output();
    auto c = start("c", R"KV(SERVER("C", {"R"})
CONNECT()
KV_CSD("data")
KV_CSV("PING")
KV_CSV("STOP")
PRINT("C sent", KV_CONACC())
)KV");
    EXPECT_EQ(c->finish(), 0);
    EXPECT_EQ(r->finish(), 0);
    EXPECT_EQ(with(*c, "C "), (Lines{"C sent .T."}));
    EXPECT_EQ(with(*r, "R "), (Lines{"R ready 0", "R request from C", "R accepted {}"}))
        << r->output();
    EXPECT_EQ(dbfread_records(table()), (Lines{"L|1|C|Slave|EC|R|FALSE", "L|3|C|R|data|1|FALSE",
                                               "L|2|C|R|PING|1|FALSE", "L|2|C|R|STOP|1|FALSE"}));
}

// A server that starts when the table already holds 100 records examines
// none of them; the record appended next is the first it examines.
TEST_F(Exchange, RecordsBeforeTheFirstPassAreNeverExamined) {
    auto f = start("f", R"KV(SERVER("F", {"R"})
CONNECT()
FOR("i", 2, 100, {|| KV_CSD("early")})
PRINT("F wrote", KV_SERVERS[KV_AS][27])
)KV");
    EXPECT_EQ(f->finish(), 0);
    EXPECT_EQ(with(*f, "F "), (Lines{"F wrote 1"}));
    auto r = start("r", R"KV(SERVER("R", {})
stop_position := 101
RUN()
DUMP()
)KV");
    ASSERT_TRUE(r->wait_for("R ready 100")) << r->output();
    auto c = start("c", R"KV(SERVER("C", {"R"})
CONNECT()
)KV");
    EXPECT_EQ(c->finish(), 0);
    EXPECT_EQ(r->finish(), 0);
    EXPECT_EQ(with(*r, "R "), (Lines{"R ready 100", "R request from C", "R IN:"})) << r->output();
}

// A client that sends its request in its start-up code, before its firing
// loop, still sees the answer that lands before its first pass (it waits
// 300 ms before it fires): its position is its own request record.
TEST_F(Exchange, AnswerToARequestSentBeforeTheFirstPass) {
    auto r = start("r", R"KV(SERVER("R", {})
ROUTINE("ON_REQUEST", {|| KV_ACCCON(), KV_CSD("welcome"), stop_at := passes + 5})
RUN()
)KV");
    ASSERT_TRUE(r->wait_for("R ready 0")) << r->output();
    auto c = start("c", R"KV(SERVER("C", {"R"})
CONNECT()
PRINT("C requested", KV_SERVERS[KV_AS][27], KV_SERVERS[KV_AS][31])
SLEEPMS(300)
ROUTINE("ON_DATA", {|| stop_at := passes + 1})
RUN()
DUMP()
)KV");
    ASSERT_TRUE(r->wait_for_prefix("R request")) << r->output();
    EXPECT_EQ(r->finish(), 0);
    EXPECT_EQ(c->finish(), 0);
    EXPECT_EQ(with(*c, "C "), (Lines{"C requested 1 .F.", "C data", "C ready 2", "C IN: welcome"}))
        << c->output();
}

// A record addressed to S10 is also addressed to S1: the addressee's name
// is compared by its beginning.
TEST_F(Exchange, AddresseeIsMatchedByPrefix) {
    const char* server = R"KV(SERVER(ENV("KVX_NAME"), {})
stop_position := 2
RUN()
DUMP()
)KV";
    auto s1 = start_named("S1", server);
    auto s10 = start_named("S10", server);
    ASSERT_TRUE(s1->wait_for("S1 ready 0")) << s1->output();
    ASSERT_TRUE(s10->wait_for("S10 ready 0")) << s10->output();
    auto c = start("c", R"KV(SERVER("C", {"S10"})
CONNECT()
KV_CSD("for S10")
)KV");
    EXPECT_EQ(c->finish(), 0);
    EXPECT_EQ(s1->finish(), 0);
    EXPECT_EQ(s10->finish(), 0);
    EXPECT_EQ(with(*s10, "S10 "),
              (Lines{"S10 ready 0", "S10 request from C", "S10 data", "S10 IN: for S10"}));
    EXPECT_EQ(with(*s1, "S1 "),
              (Lines{"S1 ready 0", "S1 request from C", "S1 data", "S1 IN: for S10"}));
}

// Three records appended at once (here, under one table lock) are examined
// in three consecutive passes, in record order.
TEST_F(Exchange, BurstIsExaminedOverConsecutivePasses) {
    auto r = start("r", R"KV(SERVER("R", {})
stop_position := 4
RUN()
DUMP()
)KV");
    ASSERT_TRUE(r->wait_for("R ready 0")) << r->output();
    auto c = start("c", R"KV(SERVER("C", {"R"})
CONNECT()
)KV");
    EXPECT_EQ(c->finish(), 0);
    ASSERT_TRUE(r->wait_for_prefix("R request")) << r->output();
    ASSERT_TRUE(request_accepted("C")) << r->output();
    {
        std::unique_ptr<dbf::Table> t = dbf::Table::open(table());
        ASSERT_TRUE(t && t->lock_table());
        for (const char* text : {"one", "two", "three"}) {
            ASSERT_TRUE(t->append_blank());
            t->assign("OP_CODE", "3");
            t->assign("KV_R1", "C");
            t->assign("KV_R2", "R");
            t->assign("KV_R3", text);
            t->assign("KV_R4", "         1");
            t->assign("KV_R5", "FALSE");
        }
        t->unlock();
    }
    EXPECT_EQ(r->finish(), 0);
    EXPECT_EQ(with(*r, "R IN"), (Lines{"R IN: one two three"})) << r->output();
    const std::vector<long> p = passes_of(*r, "R data");
    ASSERT_EQ(p.size(), 3u) << r->output();
    EXPECT_EQ(p[1], p[0] + 1);
    EXPECT_EQ(p[2], p[1] + 1);
}

// A connection listing two servers reaches both: each addressee accepts
// its own request, and each gets the records that carry its number.
TEST_F(Exchange, ConnectionToTwoServersReachesBoth) {
    const char* server = R"KV(SERVER(ENV("KVX_NAME"), {})
ROUTINE("ON_DATA", {|| stop_at := passes + 5})
RUN()
DUMP()
PRINT(ME() + " number", KV_SERVERS[KV_AS][30], KV_SERVERS[KV_AS][29])
)KV";
    auto ra = start_named("RA", server);
    auto rb = start_named("RB", server);
    ASSERT_TRUE(ra->wait_for("RA ready 0")) << ra->output();
    ASSERT_TRUE(rb->wait_for("RB ready 0")) << rb->output();
    auto c = start("c", R"KV(SERVER("C", {"RA", "RB"})
CONNECT()
PRINT("C numbers", KV_SYSMEM[55], KV_SERVERS[KV_AS][29], KV_SERVERS[KV_AS][30])
KV_CSD("to both")
)KV");
    EXPECT_EQ(c->finish(), 0);
    EXPECT_EQ(ra->finish(), 0);
    EXPECT_EQ(rb->finish(), 0);
    EXPECT_EQ(with(*c, "C "), (Lines{"C numbers {1, 2} {1, 2} 2"}));
    EXPECT_EQ(with(*ra, "RA "), (Lines{"RA ready 0", "RA request from C", "RA data",
                                       "RA IN: to both", "RA number 1 {1}"}))
        << ra->output();
    EXPECT_EQ(with(*rb, "RB "), (Lines{"RB ready 0", "RB request from C", "RB data",
                                       "RB IN: to both", "RB number 2 {2}"}))
        << rb->output();
    EXPECT_EQ(dbfread_records(table()),
              (Lines{"L|1|C|Slave|EC|RA|TRUE", "L|1|C|Slave|EC|RB|TRUE", "D|3|C|RA|to both|1|FALSE",
                     "D|3|C|RB|to both|2|FALSE"}));
}

// Eight senders at once, 50 records each: every record is handled, once.
TEST_F(Exchange, EightSendersAtOnceLoseNothing) {
    constexpr int kSenders = 8, kEach = 50;
    auto r = start("r", R"KV(SERVER("R", {})
handled := 0
ROUTINE("ON_DATA", {|| handled := handled + 1, IIF(handled == 400, stop_at := passes + 2, NIL)})
RUN()
PRINT("R handled", handled)
DUMP()
)KV");
    ASSERT_TRUE(r->wait_for("R ready 0")) << r->output();
    std::vector<std::unique_ptr<Peer>> senders;
    for (int i = 1; i <= kSenders; ++i) {
        const std::string name = "C" + std::to_string(i);
        senders.push_back(start("c" + std::to_string(i), "SERVER(\"" + name + R"KV(", {"R"})
CONNECT()
FOR("i", 1, 50, {|| KV_CSD(ME() + "-" + SHOW(i))})
)KV"));
    }
    for (auto& s : senders) EXPECT_EQ(s->finish(), 0) << s->output();
    EXPECT_EQ(r->finish(std::chrono::seconds(60)), 0);
    EXPECT_EQ(with(*r, "R handled"), (Lines{"R handled 400"})) << r->output();
    EXPECT_EQ(with(*r, "R request").size(), static_cast<std::size_t>(kSenders));
    // The channel holds every text once.
    const Lines in = with(*r, "R IN:");
    ASSERT_EQ(in.size(), 1u);
    std::set<std::string> texts;
    std::istringstream words(in[0].substr(5));
    for (std::string w; words >> w;) texts.insert(w);
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kSenders * kEach));
    EXPECT_TRUE(texts.count("C8-50") && texts.count("C1-1"));
}

// Text from another process is never evaluated: veto names, data, a server
// type and eigenvalue that look like code reach only the handlers the
// receiving server defined. The server ends at its own stop pass, not at
// the veto named KV_SHUTDOWN(), and the arrived veto name stays empty.
TEST_F(Exchange, NamesThatLookLikeCodeAreNeverEvaluated) {
    auto r = start("r", R"KV(SERVER("R", {})
ROUTINE("TRAP", {|| PRINT("trap ran")})
stop_position := 10
ROUTINE("ON_REQUEST", {|| PRINT("R peer", KV_GSSTYPE() = "KV_SHUTDOWN()", KV_GSSEV() = "TRAP()"), KV_ACCCON()})
RUN()
DUMP()
PRINT("R end", passes == stop_at, SHOW(KV_SERVERS[KV_AS][26]))
)KV");
    ASSERT_TRUE(r->wait_for("R ready 0")) << r->output();
    auto c = start("c", R"KV(SERVER("C", {"R"})
KV_SERVERS[KV_AS][2] := "KV_SHUTDOWN()"
KV_SERVERS[KV_AS][3] := "TRAP()"
CONNECT()
KV_CSV("TRAP()")
KV_CSV("PING') + TRAP() + ('")
KV_CSV("    ")
KV_CSV("KV_SHUTDOWN()")
KV_CSV('"STOP"')
KV_CSV("PI")
KV_CSD("TRAP()")
KV_CSD("x := 1")
KV_CSD("'quoted' " + CHR(34) + "and" + CHR(34) + " (round)")
)KV");
    EXPECT_EQ(c->finish(), 0) << c->output();
    EXPECT_EQ(r->finish(), 0);
    EXPECT_EQ(with(*r, "R "),
              (Lines{"R ready 0", "R request from C", "R peer .T. .T.", "R veto", "R veto",
                     "R veto", "R veto", "R veto", "R veto", "R PING", "R data", "R data", "R data",
                     "R IN: TRAP() x := 1 'quoted' \"and\" (round)", "R end .T. \"\""}))
        << r->output();
}

// Records a peer this project did not write appends (dbfadd, while nothing
// else writes) are examined and handled; dbfread reads back every record
// with the deleted marks: the handled veto and data, not the request.
TEST_F(Exchange, RecordsAppendedByAnotherProgramAreHandled) {
    auto r = start("r", R"KV(SERVER("R", {})
stop_position := 3
RUN()
DUMP()
)KV");
    ASSERT_TRUE(r->wait_for("R ready 0")) << r->output();
    auto dbfadd = [&](std::vector<std::string> values) {
        values.insert(values.begin(), {"/usr/bin/dbfadd", table()});
        const auto res = kv::testing::run_process(values, "", "", 30);
        EXPECT_EQ(res.status, 0) << res.err;
    };
    dbfadd({"1", "OTHER", "Slave", "000", "R", "FALSE"});
    ASSERT_TRUE(r->wait_for_prefix("R request")) << r->output();
    // The answer must have landed before the next append, which dbfadd
    // makes without a lock.
    ASSERT_TRUE(request_accepted("OTHER")) << r->output();
    dbfadd({"3", "OTHER", "R", "  from a peer  ", "         1", "FALSE"});
    dbfadd({"2", "OTHER", "R", "PING", "1", "FALSE"});
    EXPECT_EQ(r->finish(), 0);
    EXPECT_EQ(with(*r, "R "), (Lines{"R ready 0", "R request from OTHER", "R data", "R veto",
                                     "R PING", "R IN: from a peer"}))
        << r->output();
    EXPECT_EQ(dbfread_records(table()),
              (Lines{"L|1|OTHER|Slave|000|R|TRUE", "D|3|OTHER|R|from a peer|1|FALSE",
                     "D|2|OTHER|R|PING|1|FALSE"}));
}

// Another program packs the table below a server's reading position: the
// position follows the table down, so the records appended afterwards are
// examined.
TEST_F(Exchange, ShrunkTableIsFollowed) {
    auto r = follower();
    ASSERT_TRUE(r->wait_for("R ready 5")) << r->output();
    // The pack: a new file holding the first two records, put in place.
    {
        std::string bytes;
        {
            std::ifstream in(table(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        ASSERT_GT(bytes.size(), 32u);
        auto u16 = [&](std::size_t at) {
            return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                            static_cast<unsigned char>(bytes[at + 1]) << 8);
        };
        const std::size_t header = u16(8), record = u16(10);
        std::string packed = bytes.substr(0, header + 2 * record) + '\x1A';
        packed[4] = 2, packed[5] = packed[6] = packed[7] = 0;
        const std::string tmp = table() + ".new";
        std::ofstream(tmp, std::ios::binary) << packed;
        ASSERT_EQ(std::rename(tmp.c_str(), table().c_str()), 0);
    }
    // The position follows at R's next step. (Records appended before that
    // step which bring the count back up to the old position would be taken
    // as seen: a pack is noticed by the count alone.)
    ASSERT_TRUE(r->wait_for("R follows 2")) << r->output();
    auto c = start("c", R"KV(SERVER("C", {"R"})
CONNECT()
KV_CSD("after the pack")
)KV");
    EXPECT_EQ(c->finish(), 0);
    EXPECT_EQ(r->finish(), 0);
    EXPECT_EQ(with(*r, "R "), (Lines{"R ready 5", "R follows 2", "R request from C", "R data",
                                     "R position 4", "R IN: after the pack"}))
        << r->output();
}

// Another program removes the table and makes it anew, holding three
// records for another server: the server reads the new file (its kept
// descriptor is of the old one), its position follows the new count down,
// and what is appended afterwards is examined.
TEST_F(Exchange, ATableRemovedAndMadeAnewIsFollowed) {
    auto r = follower();
    ASSERT_TRUE(r->wait_for("R ready 5")) << r->output();
    ASSERT_TRUE(std::filesystem::remove(table()));
    // Made whole (R may make it first, empty, at a step that finds none:
    // then the three records go into R's).
    ASSERT_TRUE(dbf::Table::create(table(), dbf::exchange_layout()));
    {
        std::unique_ptr<dbf::Table> t = dbf::Table::open(table(), dbf::exchange_layout());
        ASSERT_TRUE(t);
        ASSERT_TRUE(t->lock_table());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(t->append_blank());
            t->assign("OP_CODE", "3");
            t->assign("KV_R1", "OTHER");
            t->assign("KV_R2", "NOBODY");
        }
        t->unlock();
    }
    ASSERT_TRUE(r->wait_for_prefix("R follows")) << r->output();
    auto c = start("c", R"KV(SERVER("C", {"R"})
CONNECT()
KV_CSD("in the new table")
)KV");
    EXPECT_EQ(c->finish(), 0);
    EXPECT_EQ(r->finish(), 0);
    std::vector<std::string> seen = with(*r, "R ");
    ASSERT_EQ(seen.size(), 6u) << r->output();
    EXPECT_TRUE(seen[1] == "R follows 3" || seen[1] == "R follows 0") << seen[1];
    seen.erase(seen.begin() + 1);
    EXPECT_EQ(seen, (Lines{"R ready 5", "R request from C", "R data", "R position 5",
                           "R IN: in the new table"}))
        << r->output();
}

// A table lock held by another process past the retry bound: the request is
// not written, "Lock Process Failed" is on the console, and the addressee
// whose request is missing is sent nothing.
TEST_F(Exchange, LockHeldTooLongFailsTheAppend) {
    {
        auto f = start("f", R"KV(SERVER("F", {"NOBODY"})
CONNECT()
)KV");
        EXPECT_EQ(f->finish(), 0);
    }
    std::unique_ptr<dbf::Table> held = dbf::Table::open(table());
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->lock_table());
    auto c = start("c", R"KV(SERVER("C", {"R"})
CONNECT()
KV_CSD("never written")
PRINT("C numbers", KV_SYSMEM[55], KV_SERVERS[KV_AS][29], KV_SERVERS[KV_AS][30])
)KV");
    EXPECT_EQ(c->finish(), 0);
    held.reset();
    EXPECT_EQ(with(*c, "C "), (Lines{"C numbers {0} {} 0"}));
    EXPECT_EQ(with(*c, "Lock"), (Lines{"Lock Process Failed"})) << c->output();
    EXPECT_EQ(dbfread_records(table()), (Lines{"L|1|F|Slave|EF|NOBODY|FALSE"}));
}

}  // namespace
}  // namespace kv::comm::testing
