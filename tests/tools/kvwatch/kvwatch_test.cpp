// kvwatch from outside. A running system of kvrun servers at level 2 and a
// level-3 client through tcpip, checked through --json (every server,
// connection, pair and the stuck backlog), --follow and --dot; the
// full-screen view in tmux; damaged and missing tables. Every process is
// started with a time limit and ended by its id.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvlib/comm/exchange_record.hpp"
#include "kvlib/dbf/reader.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "kvlib/dbf/table.hpp"
#include "tests/support/background_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/peers.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/script_parts.hpp"

#ifndef KVWATCH_PATH
#error KVWATCH_PATH names the program
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::comm::testing::Peer;
using kv::testing::BackgroundProcess;
using kv::testing::read_file;
using kv::testing::run_process;
using kv::testing::TempDir;
using Lines = std::vector<std::string>;

// The JSON object as lines that name what the tests compare, without the
// ages (which depend on the clock); parsing it also shows it is JSON.
const char* kCanonical = R"PY(
import json, sys
d = json.load(sys.stdin)
for k, t in d["tables"].items(): print("table", k, t["records"], t["read_from"], t["problem"])
for s in d["servers"]: print("server", s["name"], s["type"], s["eigenvalue"], s["state"], s["registered"])
for c in d["connections"]: print("connection", c["number"], c["requester"], c["addressee"], c["state"], c["age_at_least"])
for t in d["traffic"]: print("traffic", t["sender"], t["addressee"], t["data"], t["vetoes"], t["waiting"], len(t["last_minute"]))
for b in d["backlog"]: print("backlog", b["addressee"], b["waiting"], b["oldest_record"])
for g in d["gateway"]:
    e = g["endpoint"] or {}
    print("gateway", g["client"], g["connection"], g["state"], e.get("command"), e.get("address"), e.get("port"), g["last_command"], g["answered"])
for m in d["messages"]: print("message", m["number"], m["kind"], m["sender"], m["addressee"], m["connection"], repr(m["text"]))
)PY";

Lines split_lines(const std::string& text) {
    Lines out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

Lines with_prefix(const Lines& lines, const std::string& prefix) {
    Lines out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// kvwatch --json in `dir` (the directory given, or from VETOPATH.TXT there
// when `shared` is empty), as the canonical lines.
Lines watch_json(const std::string& dir, const std::string& shared = "",
                 const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {KVWATCH_PATH, "--json"};
    if (!shared.empty()) args.insert(args.end(), {"--shared", shared});
    args.insert(args.end(), more.begin(), more.end());
    const auto r = run_process(args, "", dir, 30);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto c = run_process({kv::testing::kPython, "-c", kCanonical}, r.out, "", 30);
    EXPECT_EQ(c.status, 0) << c.err << r.out;
    return split_lines(c.out);
}

// The lines only one of the two holds, for a failure's message.
std::string difference(const Lines& a, const Lines& b) {
    std::string out;
    for (const std::string& l : a)
        if (std::find(b.begin(), b.end(), l) == b.end()) out += "- " + l + "\n";
    for (const std::string& l : b)
        if (std::find(a.begin(), a.end(), l) == a.end()) out += "+ " + l + "\n";
    return out;
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Asks kvwatch until its picture holds `line` (true) or `limit` passed.
bool wait_for_json_line(const std::string& dir, const std::string& line,
                        std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    Lines last;
    while (std::chrono::steady_clock::now() < until) {
        last = watch_json(dir, dir);
        if (contains(last, line)) return true;
        std::this_thread::sleep_for(100ms);
    }
    std::string seen;
    for (const std::string& l : last) seen += l + "\n";
    ADD_FAILURE() << "never saw " << line << "; last:\n" << seen;
    return false;
}

// The TCP peer the gateway connects DELTA to: a level-4 server FAR on PORT
// that accepts every request (made at level 1, so it has no registration).
std::string far_server(int port) {
    using namespace kv::testing::script;
    return "PORT := \"" + std::to_string(port) + "\"\n" + R"KV(KV_ON()
KV_NEWSERVER("FAR", "Slave", "000")
KV_SVSL("4")
)KV" + receiving_part() +
           "KV_FLAG := 0\n" + kMainCircuit + R"KV(KV_SICH("IN")
KV_DSAP("FAR", "127.0.0.1", PORT)
passes := 0
ROUTINE("H", {|| IIF(KV_SERVERS[KV_AS][25] == 1, KV_ACCCON(), NIL)})
ROUTINE("M", {|| passes := passes + 1, SLEEPMS(2), IIF(passes > 100000, KV_SHUTDOWN(), NIL)})
KV_NEWR("H()", "Circuits\V\B\H")
KV_NEWR("M()", "MAIN")
KV_STARTBIND()
PRINT("bound")
KV_FIREON()
)KV";
}

// The system: GAMMA accepts one request and then stops reading (it goes on
// running at level 1, where nothing reads the table); BETA connects to
// GAMMA and sends it four data records, then answers ALPHA's PING with
// PONG; ALPHA connects to BETA, sends three data records and PING, and
// disconnects at the PONG and ends; DELTA is a level-3 client that
// connects through the gateway to the level-4 server FAR and sends one
// line. Each
// step waits for the one before, so the record numbers are known:
//   #1 request BETA->GAMMA   #2-#5 data d1..d4
//   #6 request ALPHA->BETA   #7-#9 data one two three   #10 veto PING
//   #11 veto PONG BETA->ALPHA   #12 close ALPHA->BETA
//   #13 request DELTA->TCPIP  #14 #15 address and port  #16 CONNECT
//   #17 data hello  #18 SENDDATA
class WatchedSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(dir.file("VETOPATH.TXT")) << dir.path() << "\n";
        // Started before any table exists: it sees both appear.
        follow = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{KVWATCH_PATH, "--follow"}, dir.path(), dir.file("follow.out"));
        // It has looked at the directory (and found no table) before anything is written.
        ASSERT_TRUE(follow->wait_for_output("kvwatch: following", 30s)) << follow->output();
        EXPECT_NE(follow->output().find("(KV2.DBF: missing): every record once it is there"),
                  std::string::npos)
            << follow->output();
    }
    std::unique_ptr<Peer> peer(const std::string& name, const std::string& script) {
        return std::make_unique<Peer>(KVRUN_PATH, dir.path(), name, script);
    }
    void run_system() {
        gamma = peer("gamma", R"KV(SERVER("GAMMA", {})
limit := 100000000
ROUTINE("ON_REQUEST", {|| KV_ACCCON(), KV_SVSL("1")})
RUN()
)KV");
        ASSERT_TRUE(gamma->wait_for("GAMMA ready 0")) << gamma->output();
        beta = peer("beta", R"KV(SERVER("BETA", {"GAMMA"})
limit := 100000000
ROUTINE("ON_PASS", {|| IIF(passes == 1, (CONNECT(), KV_CSD("d1"), KV_CSD("d2"), KV_CSD("d3"), KV_CSD("d4"), PRINT("BETA sent")), NIL)})
ROUTINE("ON_PING", {|| KV_CSV("PONG")})
RUN()
)KV");
        ASSERT_TRUE(beta->wait_for("BETA sent")) << beta->output();
        ASSERT_TRUE(gamma->wait_for_prefix("GAMMA request")) << gamma->output();
        auto alpha = peer("alpha", R"KV(SERVER("ALPHA", {"BETA"})
ROUTINE("ON_PASS", {|| IIF(passes == 1, (CONNECT(), KV_CSD("one"), KV_CSD("two"), KV_CSD("three"), KV_CSV("PING")), NIL)})
ROUTINE("ON_PONG", {|| KV_CDISCONNECT(), stop_at := passes + 1})
RUN()
PRINT("ALPHA done")
)KV");
        ASSERT_EQ(alpha->finish(), 0) << alpha->output();
        // BETA has handled the close once nothing of the pair waits.
        ASSERT_TRUE(wait_for_json_line(dir.path(), "traffic ALPHA BETA 3 1 0 60"));

        gateway = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{TCPIP_PATH, "--console", dir.file("tcpip.con"), "--quiet"},
            dir.path(), dir.file("tcpip.out"));
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (read_file(dir.file("tcpip.con")).find("TCPIP gateway on") == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        ASSERT_NE(read_file(dir.file("tcpip.con")).find("TCPIP gateway on"), std::string::npos);
        port = kv::testing::free_port();
        kv::testing::write_file(dir.file("far.kv"), far_server(port));
        far = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{KVRUN_PATH, dir.file("far.kv")}, dir.path(),
            dir.file("far.out"));
        ASSERT_TRUE(far->wait_for_output("bound", 30s)) << far->output();
        using namespace kv::testing::script;
        delta = peer("delta", "PORT := \"" + std::to_string(port) + "\"\n" +
                                  R"KV(KV_NEWSERVER("DELTA", "Slave", "EDELTA")
KV_SVSL("3")
)KV" + connection("CON", {{"X", 5}, {"Y", 6}, {"Z", 7}, {"CON", 8}}, "\"TARGET\"") +
                                  R"KV(KV_FLAG := 0
KV_FLAG3 := 0
KV_DSAP("TARGET", "127.0.0.1", PORT)
KV_SCC("X", "Y", "Z", "CON")
KV_CCONNECT()
KV_CSD("hello")
PRINT("DELTA sent")
)KV" + kMainCircuit + R"KV(passes := 0
ROUTINE("M", {|| passes := passes + 1, SLEEPMS(5), IIF(passes > 100000, KV_SHUTDOWN(), NIL)})
KV_NEWR("M()", "MAIN")
KV_FIREON()
)KV");
        ASSERT_TRUE(delta->wait_for("DELTA sent")) << delta->output();
        ASSERT_TRUE(wait_for_json_line(dir.path(), "gateway DELTA 13 accepted CONNECT 127.0.0.1 " +
                                                       std::to_string(port) + " SENDDATA True"))
            << read_file(dir.file("tcpip.con"));
    }
    void TearDown() override {
        follow.reset();
        delta.reset();
        gateway.reset();
        far.reset();
        beta.reset();
        gamma.reset();
    }

    TempDir dir;
    int port = 0;
    std::unique_ptr<BackgroundProcess> follow, gateway, far;
    std::unique_ptr<Peer> gamma, beta, delta;
};

TEST_F(WatchedSystem, JsonShowsEveryServerConnectionAndPairAndTheStuckBacklogExactly) {
    ASSERT_NO_FATAL_FAILURE(run_system());
    const std::string port_text = std::to_string(port);
    // With no --shared: the directory VETOPATH.TXT names.
    const Lines got = watch_json(dir.path());
    EXPECT_EQ(with_prefix(got, "table"),
              (Lines{"table KV1.DBF 5 1 None", "table KV2.DBF 18 1 None"}));
    // The gateway registers too, with its process id as its eigenvalue.
    Lines servers = with_prefix(got, "server");
    ASSERT_EQ(servers.size(), 5u);
    EXPECT_EQ(servers[3].rfind("server TCPIP Gateway ", 0), 0u) << servers[3];
    EXPECT_EQ(servers[3].substr(servers[3].size() - 11), " alive True") << servers[3];
    servers.erase(servers.begin() + 3);
    EXPECT_EQ(
        servers,
        (Lines{"server GAMMA Slave EGAMMA alive True", "server BETA Slave EBETA alive True",
               "server ALPHA Slave EALPHA gone True", "server DELTA Slave EDELTA alive True"}));
    EXPECT_EQ(with_prefix(got, "connection"),
              (Lines{"connection 1 BETA GAMMA accepted True", "connection 6 ALPHA BETA closed True",
                     "connection 13 DELTA TCPIP accepted True"}));
    EXPECT_EQ(with_prefix(got, "traffic"),
              (Lines{"traffic ALPHA BETA 3 1 0 60", "traffic BETA ALPHA 0 1 0 60",
                     "traffic BETA GAMMA 4 0 4 60", "traffic DELTA TCPIP 3 2 0 60"}));
    EXPECT_EQ(with_prefix(got, "backlog"), (Lines{"backlog GAMMA 4 2"}));
    EXPECT_EQ(with_prefix(got, "gateway"), (Lines{"gateway DELTA 13 accepted CONNECT 127.0.0.1 " +
                                                  port_text + " SENDDATA True"}));
    EXPECT_EQ(
        with_prefix(got, "message"),
        (Lines{"message 1 request BETA GAMMA 1 'Slave EBETA'", "message 2 data BETA GAMMA 1 'd1'",
               "message 3 data BETA GAMMA 1 'd2'", "message 4 data BETA GAMMA 1 'd3'",
               "message 5 data BETA GAMMA 1 'd4'", "message 6 request ALPHA BETA 6 'Slave EALPHA'",
               "message 7 data ALPHA BETA 6 'one'", "message 8 data ALPHA BETA 6 'two'",
               "message 9 data ALPHA BETA 6 'three'", "message 10 veto ALPHA BETA 6 'PING'",
               "message 11 veto BETA ALPHA 6 'PONG'", "message 12 close ALPHA BETA 6 ''",
               "message 13 request DELTA TCPIP 13 'Slave EDELTA'",
               "message 14 data DELTA TCPIP 13 '127.0.0.1'",
               "message 15 data DELTA TCPIP 13 '" + port_text + "'",
               "message 16 veto DELTA TCPIP 13 'CONNECT'", "message 17 data DELTA TCPIP 13 'hello'",
               "message 18 veto DELTA TCPIP 13 'SENDDATA'"}));

    // A server whose process is killed is gone at the next look.
    gamma.reset();
    EXPECT_TRUE(wait_for_json_line(dir.path(), "server GAMMA Slave EGAMMA gone True"));
    // Its records still wait.
    EXPECT_TRUE(contains(watch_json(dir.path()), "backlog GAMMA 4 2"));
}

TEST_F(WatchedSystem, FollowPrintsEachRecordOnceAsItArrives) {
    ASSERT_NO_FATAL_FAILURE(run_system());
    const std::string port_text = std::to_string(port);
    const Lines expected = {"#1 request BETA -> GAMMA (Slave, EBETA)",
                            "#2 data BETA -> GAMMA on #1: d1",
                            "#3 data BETA -> GAMMA on #1: d2",
                            "#4 data BETA -> GAMMA on #1: d3",
                            "#5 data BETA -> GAMMA on #1: d4",
                            "#6 request ALPHA -> BETA (Slave, EALPHA)",
                            "#7 data ALPHA -> BETA on #6: one",
                            "#8 data ALPHA -> BETA on #6: two",
                            "#9 data ALPHA -> BETA on #6: three",
                            "#10 veto ALPHA -> BETA on #6: PING",
                            "#11 veto BETA -> ALPHA on #6: PONG",
                            "#12 close ALPHA -> BETA on #6",
                            "#13 request DELTA -> TCPIP (Slave, EDELTA)",
                            "#14 data DELTA -> TCPIP on #13: 127.0.0.1",
                            "#15 data DELTA -> TCPIP on #13: " + port_text,
                            "#16 veto DELTA -> TCPIP on #13: CONNECT",
                            "#17 data DELTA -> TCPIP on #13: hello",
                            "#18 veto DELTA -> TCPIP on #13: SENDDATA"};
    ASSERT_TRUE(follow->wait_for_output(expected.back(), 30s)) << follow->output();
    EXPECT_EQ(with_prefix(split_lines(follow->output()), "#"), expected);
}

TEST_F(WatchedSystem, DotDrawsThePairsWithTheirCountsAndBacklogForGraphviz) {
    ASSERT_NO_FATAL_FAILURE(run_system());
    const auto graph = run_process({KVWATCH_PATH, "--dot", "--shared", dir.path()}, "", "", 30);
    ASSERT_EQ(graph.status, 0) << graph.err;
    EXPECT_NE(graph.out.find("\"BETA\" -> \"GAMMA\" [label=\"4 data, 0 vetoes\\nbacklog 4\", "
                             "color=red]"),
              std::string::npos)
        << graph.out;
    EXPECT_NE(graph.out.find("\"ALPHA\" -> \"BETA\" [label=\"3 data, 1 veto\"]"), std::string::npos)
        << graph.out;
    const auto svg = run_process({"/usr/bin/dot", "-Tsvg"}, graph.out, "", 30);
    ASSERT_EQ(svg.status, 0) << svg.err << graph.out;
    for (const char* name : {"ALPHA", "BETA", "GAMMA", "DELTA", "TCPIP", "backlog 4"})
        EXPECT_NE(svg.out.find(name), std::string::npos) << name;
}

// --- tables made by the test

// A shared directory with tables written through the library: STUCK has
// three records waiting, OK has none.
class MadeTables : public ::testing::Test {
  protected:
    void SetUp() override { make_tables(); }
    void make_tables() {
        using namespace kv::comm::exchange;
        ASSERT_TRUE(kv::dbf::Table::create(dir.file("KV1.DBF"), kv::dbf::registry_layout()));
        ASSERT_TRUE(kv::dbf::Table::create(dir.file("KV2.DBF"), kv::dbf::exchange_layout()));
        {
            auto t = kv::dbf::Table::open(dir.file("KV1.DBF"));
            for (const char* name : {"SENDER", "STUCK", "OK"}) {
                ASSERT_TRUE(t->append_blank());
                t->assign("KV_F1", name);
                t->assign("KV_F2", "Slave");
                t->assign("KV_F3", "E1");
                t->write_changes();
            }
        }
        auto t = kv::dbf::Table::open(dir.file("KV2.DBF"));
        const std::int64_t c1 =
            append_record(*t, Record::request("SENDER", "Slave", "E1", "STUCK"));
        const std::int64_t c2 = append_record(*t, Record::request("SENDER", "Slave", "E1", "OK"));
        for (const char* text : {"a",
                                 "b\x01"
                                 "c",
                                 "d"})
            append_record(*t, Record::on_connection(Kind::Data, "SENDER", "STUCK", text, c1));
        append_record(*t, Record::on_connection(Kind::Data, "SENDER", "OK", "fine", c2));
        t->mark_deleted();
        t->write_changes();
    }
    TempDir dir;
};

TEST_F(MadeTables, OnceShowsTheBacklogFirstAndEscapesControlBytes) {
    const auto r = run_process({KVWATCH_PATH, "--once", "--shared", dir.path()}, "", "", 30);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t backlog = r.out.find("BACKLOG (records waiting");
    const std::size_t servers = r.out.find("SERVERS");
    ASSERT_NE(backlog, std::string::npos) << r.out;
    EXPECT_LT(backlog, servers) << r.out;
    EXPECT_NE(r.out.find("STUCK      3        #3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("b\\x01c"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x01'), std::string::npos);
}

// Names and texts with quotes, backslashes, control bytes and bytes that are
// not UTF-8: the JSON still parses and gives the bytes back (read as
// Latin-1), the graph is still one Graphviz accepts, and the text view shows
// no raw control byte.
TEST_F(MadeTables, OddBytesInNamesAndTextsKeepTheJsonAndTheGraphWhole) {
    using namespace kv::comm::exchange;
    const std::string odd_name = "Q\"B\\\xe9";
    const std::string odd_text = "x\"y\\z\x1b[31m\xff\x7f{}<>";
    {
        auto t = kv::dbf::Table::open(dir.file("KV2.DBF"));
        const std::int64_t c = append_record(*t, Record::request(odd_name, "Slave", "E\"", "OK"));
        append_record(*t, Record::on_connection(Kind::Data, odd_name, "OK", odd_text, c));
    }
    const auto json = run_process({KVWATCH_PATH, "--json", "--shared", dir.path()}, "", "", 30);
    ASSERT_EQ(json.status, 0) << json.err;
    const auto parsed = run_process(
        {kv::testing::kPython, "-c",
         "import json, sys\n"
         "d = json.load(sys.stdin)\n"
         "for m in d['messages']: print(m['sender'].encode('latin-1').hex(), "
         "m['text'].encode('latin-1').hex())\n"
         "for s in d['servers']: print('server', s['name'].encode('latin-1').hex(), s['state'])\n"},
        json.out, "", 30);
    ASSERT_EQ(parsed.status, 0) << parsed.err << json.out;
    auto hex = [](const std::string& bytes) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    const Lines got = split_lines(parsed.out);
    EXPECT_TRUE(contains(got, hex(odd_name) + " " + hex(odd_text))) << parsed.out;
    EXPECT_TRUE(contains(got, "server " + hex(odd_name) + " gone")) << parsed.out;

    const auto graph = run_process({KVWATCH_PATH, "--dot", "--shared", dir.path()}, "", "", 30);
    ASSERT_EQ(graph.status, 0) << graph.err;
    const auto svg = run_process({"/usr/bin/dot", "-Tsvg"}, graph.out, "", 30);
    ASSERT_EQ(svg.status, 0) << svg.err << graph.out;
    // The node's label shows the name as the text view does.
    EXPECT_NE(svg.out.find("Q&quot;B\\\\\\xe9"), std::string::npos) << svg.out;

    const auto once = run_process({KVWATCH_PATH, "--once", "--shared", dir.path()}, "", "", 30);
    ASSERT_EQ(once.status, 0) << once.err;
    EXPECT_NE(once.out.find("x\"y\\\\z\\x1b[31m\\xff\\x7f{}<>"), std::string::npos) << once.out;
    for (char raw : {'\x1b', '\x7f', '\xff', '\xe9'})
        EXPECT_EQ(once.out.find(raw), std::string::npos) << int(raw);
}

// Nothing waits: the backlog says so after the traffic.
TEST_F(MadeTables, NothingWaitingPutsTheBacklogAfterTheTraffic) {
    {
        auto t = kv::dbf::Table::open(dir.file("KV2.DBF"));
        for (std::int64_t n = 3; n <= 5; ++n) {
            ASSERT_TRUE(t->go_to(n));
            t->mark_deleted();
        }
    }
    const auto r = run_process({KVWATCH_PATH, "--once", "--shared", dir.path()}, "", "", 30);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t backlog = r.out.find("BACKLOG: nothing waits");
    ASSERT_NE(backlog, std::string::npos) << r.out;
    EXPECT_GT(backlog, r.out.find("TRAFFIC")) << r.out;
}

struct BrokenCase {
    const char* name;
    std::function<void(const TempDir&)> damage;
    const char* registry_problem;
    const char* exchange_problem;
};

TEST_F(MadeTables, ADamagedOrMissingTableIsNamedAndTheOtherStillShown) {
    const BrokenCase cases[] = {
        {"exchange missing", [](const TempDir& d) { fs::remove(d.file("KV2.DBF")); }, "None",
         "KV2.DBF: missing"},
        {"registry missing", [](const TempDir& d) { fs::remove(d.file("KV1.DBF")); },
         "KV1.DBF: missing", "None"},
        {"exchange header broken",
         [](const TempDir& d) {
             std::string bytes = read_file(d.file("KV2.DBF"));
             bytes[10] = 7;  // the record length
             kv::testing::write_file(d.file("KV2.DBF"), bytes);
         },
         "None", "KV2.DBF: corrupt table (the record length is 263"},
        {"exchange count short",
         [](const TempDir& d) {
             std::string bytes = read_file(d.file("KV2.DBF"));
             bytes[4] = 2;  // the header counts 2 of its 6 records
             kv::testing::write_file(d.file("KV2.DBF"), bytes);
         },
         "None", "KV2.DBF: damaged table (the header counts 2 records, the file holds 6)"},
        {"exchange count past the file",
         [](const TempDir& d) {
             std::string bytes = read_file(d.file("KV2.DBF"));
             bytes[4] = 12;  // the header counts 12 records, the file holds 6
             kv::testing::write_file(d.file("KV2.DBF"), bytes);
         },
         "None", "KV2.DBF: damaged table (the header counts 12 records, the file holds 6)"},
        {"exchange cut inside its header",
         [](const TempDir& d) { fs::resize_file(d.file("KV2.DBF"), 20); }, "None",
         "KV2.DBF: corrupt table (the header is truncated)"},
        {"exchange garbage",
         [](const TempDir& d) {
             kv::testing::write_file(d.file("KV2.DBF"), std::string(3000, '\x7f'));
         },
         "None", "KV2.DBF: corrupt table (not a dBase table"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.file("KV1.DBF"));
        fs::remove(dir.file("KV2.DBF"));
        make_tables();
        c.damage(dir);
        const auto r = run_process({KVWATCH_PATH, "--json", "--shared", dir.path()}, "", "", 30);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto canon = run_process({kv::testing::kPython, "-c", kCanonical}, r.out, "", 30);
        ASSERT_EQ(canon.status, 0) << canon.err << r.out;
        const Lines got = split_lines(canon.out);
        const Lines tables = with_prefix(got, "table");
        ASSERT_EQ(tables.size(), 2u);
        EXPECT_NE(tables[0].find(c.registry_problem), std::string::npos) << tables[0];
        EXPECT_NE(tables[1].find(c.exchange_problem), std::string::npos) << tables[1];
        // What the other table tells is still there.
        if (std::string(c.registry_problem) == "None") {
            EXPECT_TRUE(contains(got, "server STUCK Slave E1 gone True")) << canon.out;
        } else {
            EXPECT_TRUE(contains(got, "backlog STUCK 3 3")) << canon.out;
            // Without the registry: a requester whose requests hold no sign
            // of life has ended; an addressee shows none either way.
            EXPECT_TRUE(contains(got, "server SENDER Slave E1 gone False")) << canon.out;
            EXPECT_TRUE(contains(got, "server STUCK   unknown False")) << canon.out;
        }
    }
}

// A table packed under a running kvwatch (in place, or into a new file
// renamed over it) is read anew: --follow prints only what is appended
// afterwards, and the picture is the packed table's.
TEST_F(MadeTables, APackedTableIsReadAnewAndOnlyLaterRecordsFollow) {
    using namespace kv::comm::exchange;
    BackgroundProcess follow({KVWATCH_PATH, "--follow", "--shared", dir.path()}, dir.path(),
                             dir.file("follow.out"));
    ASSERT_TRUE(follow.wait_for_output("after record #6", 30s)) << follow.output();
    auto packed_copy = [&](const std::string& path) {
        // The two requests alone, as a packing program leaves them.
        ASSERT_TRUE(kv::dbf::Table::create(path, kv::dbf::exchange_layout()));
        auto t = kv::dbf::Table::open(path);
        append_record(*t, Record::request("SENDER", "Slave", "E1", "STUCK"));
        append_record(*t, Record::request("SENDER", "Slave", "E1", "OK"));
    };
    struct Case {
        const char* name;
        bool in_place;
        const char* text;
    };
    for (const Case& c : {Case{"in place", true, "after the truncation"},
                          Case{"into a new file", false, "after the rename"}}) {
        SCOPED_TRACE(c.name);
        if (c.in_place) {
            // The six records cut to the two requests, in the same file.
            packed_copy(dir.file("packed.tmp"));
            const std::string bytes = read_file(dir.file("packed.tmp"));
            fs::remove(dir.file("packed.tmp"));
            std::fstream f(dir.file("KV2.DBF"), std::ios::in | std::ios::out | std::ios::binary);
            f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            f.close();
            fs::resize_file(dir.file("KV2.DBF"), bytes.size());
        } else {
            packed_copy(dir.file("packed.tmp"));
            fs::rename(dir.file("packed.tmp"), dir.file("KV2.DBF"));
        }
        EXPECT_TRUE(wait_for_json_line(dir.path(), "table KV2.DBF 2 1 None"));
        {
            auto t = kv::dbf::Table::open(dir.file("KV2.DBF"));
            append_record(*t, Record::on_connection(Kind::Data, "SENDER", "OK", c.text, 2));
        }
        EXPECT_TRUE(follow.wait_for_output(std::string("#3 data SENDER -> OK on #2: ") + c.text))
            << follow.output();
        const Lines got = watch_json(dir.path(), dir.path());
        EXPECT_EQ(with_prefix(got, "backlog"), (Lines{"backlog OK 1 3"}));
    }
    // Nothing but the two appended records was printed: not the first table's
    // records, not the packed ones.
    EXPECT_EQ(with_prefix(split_lines(follow.output()), "#"),
              (Lines{"#3 data SENDER -> OK on #2: after the truncation",
                     "#3 data SENDER -> OK on #2: after the rename"}));
}

// Random tables read whole, or from a window of the newest records and then
// the older ones newest first, give one picture: what is kept does not
// depend on the order records are read in.
TEST(Windows, GiveTheWholeTablesPictureForRandomTables) {
    using namespace kv::comm::exchange;
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const char* names[] = {"A", "B", "C", "D", "TCPIP"};
        TempDir dir;
        ASSERT_TRUE(kv::dbf::Table::create(dir.file("KV2.DBF"), kv::dbf::exchange_layout()));
        auto t = kv::dbf::Table::open(dir.file("KV2.DBF"));
        std::vector<std::int64_t> connections;
        for (int i = 0; i < 300; ++i) {
            const int what = pick(10);
            if (connections.empty() || what == 0) {
                connections.push_back(append_record(
                    *t, Record::request(names[pick(4)], "Slave", "E", names[pick(5)])));
                if (pick(2)) t->assign(field::R5, kTrue);
            } else {
                const std::int64_t c = connections[static_cast<std::size_t>(
                    pick(static_cast<int>(connections.size())))];
                const Kind kind = what < 6 ? Kind::Data : what < 9 ? Kind::Veto : Kind::Close;
                const char* words[] = {"CONNECT", "BIND", "SENDDATA", "PING"};
                const std::string text =
                    kind == Kind::Veto ? words[pick(4)] : "text " + std::to_string(i);
                append_record(*t,
                              Record::on_connection(kind, names[pick(4)], names[pick(5)], text, c));
            }
            if (pick(3) == 0) t->mark_deleted();
        }
        t.reset();
        const Lines whole = watch_json("", dir.path());
        ASSERT_GT(whole.size(), 200u);  // the latest 200 messages and the rest
        for (const char* window : {"1", "7", "64", "299"}) {
            SCOPED_TRACE(window);
            const Lines got = watch_json("", dir.path(), {"--window", window, "--all"});
            EXPECT_EQ(got, whole) << difference(whole, got);
        }
    }
}

// Wrong command lines and a view without a terminal: status 2 and what is
// wrong on standard error, nothing on standard output.
TEST(CommandLine, BadArgumentsAndAViewWithoutATerminalAreRefused) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--bogus"}, "kvwatch: unknown argument --bogus"},
        {{"--shared"}, "kvwatch: --shared needs a directory"},
        {{"--window", "0"}, "kvwatch: --window takes a whole number from 1 up, not 0"},
        {{"--window", "12x"}, "kvwatch: --window takes a whole number from 1 up, not 12x"},
        {{"--window", "99999999999999999999"},
         "kvwatch: --window takes a whole number from 1 up, not 99999999999999999999"},
        {{"--window", " 5"}, "kvwatch: --window takes a whole number from 1 up, not  5"},
        {{"--window", "+5"}, "kvwatch: --window takes a whole number from 1 up, not +5"},
        {{"--once", "--json"}, "kvwatch: --once and --json do not go together"},
        {{"--shared", dir.path()}, "kvwatch: the view needs a terminal"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {KVWATCH_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv.back());
        const auto r = run_process(argv, "", dir.path(), 30);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const auto help = run_process({KVWATCH_PATH, "--help"}, "", dir.path(), 30);
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--shared", "--once", "--json", "--follow", "--dot", "--window"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// Each state of a connection, from the records alone.
TEST(ConnectionStates, AreReadFromTheAnswerTheCloseAndWhatTheAddresseeHandled) {
    using namespace kv::comm::exchange;
    TempDir dir;
    ASSERT_TRUE(kv::dbf::Table::create(dir.file("KV2.DBF"), kv::dbf::exchange_layout()));
    auto t = kv::dbf::Table::open(dir.file("KV2.DBF"));
    auto request = [&](const char* to) {
        return append_record(*t, Record::request("ASKER", "Slave", "E", to));
    };
    const std::int64_t accepted = request("A");
    t->assign(field::R5, kTrue);
    request("W");
    const std::int64_t refused = request("R");
    const std::int64_t closed = request("C");
    append_record(*t, Record::on_connection(Kind::Data, "ASKER", "R", "ignored", refused));
    // R handled a record written after its request: it saw the request.
    append_record(*t, Record::on_connection(Kind::Data, "OTHER", "R", "seen", 99));
    t->mark_deleted();
    append_record(*t, Record::on_connection(Kind::Close, "ASKER", "C", "", closed));
    append_record(*t, Record::on_connection(Kind::Veto, "ASKER", "A", "PING", accepted));
    t->write_changes();
    t.reset();
    const Lines got = watch_json("", dir.path());
    EXPECT_EQ(with_prefix(got, "connection"),
              (Lines{"connection 1 ASKER A accepted True", "connection 2 ASKER W waiting True",
                     "connection 3 ASKER R refused True", "connection 4 ASKER C closed True"}));
    // What waits: R's ignored data, C's close, A's veto; most first.
    EXPECT_EQ(with_prefix(got, "backlog"),
              (Lines{"backlog A 1 8", "backlog C 1 7", "backlog R 1 5"}));
    EXPECT_TRUE(contains(got, "table KV1.DBF 0 0 KV1.DBF: missing"));
}

// --- the full-screen view, in tmux

class Tmux {
  public:
    explicit Tmux(const std::string& socket) : socket_(socket) {}
    ~Tmux() {
        // kill-server leaves the socket file; it goes too.
        const std::string socket = run({"display-message", "-p", "#{socket_path}"}).out;
        run({"kill-server"});
        if (socket.size() > 1) fs::remove(socket.substr(0, socket.size() - 1));
    }
    kv::testing::ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/tmux", "-L", socket_});
        return run_process(args, "", "", 30);
    }
    // kvwatch on `dir` in a detached session, inside a shell that says how
    // it ended ("ended STATUS") and stays, so that the terminal it gave back
    // can be looked at. Beside it a watch ends the server and removes its
    // socket once this test's process is gone, so that a test ended from
    // outside (a time limit, a crash) leaves no server behind; after the
    // destructor's kill-server the watch goes with the pane's hang-up.
    bool start(const std::string& dir, int cols, int rows) {
        const std::string watch = "(socket=${TMUX%%,*}; while kill -0 " +
                                  std::to_string(::getpid()) +
                                  " 2>/dev/null; do sleep 1; done; /usr/bin/tmux -L " + socket_ +
                                  " kill-server; rm -f \"$socket\") >/dev/null 2>&1 & ";
        const std::string command = "sh -c '" + watch + std::string(KVWATCH_PATH) + " --shared " +
                                    dir + "; echo ended $?; exec sleep 120'";
        return run({"-f", "/dev/null", "new-session", "-d", "-s", "w", "-x", std::to_string(cols),
                    "-y", std::to_string(rows), command})
                   .status == 0;
    }
    // The process id of kvwatch in the pane (a child of its shell).
    pid_t kvwatch_pid() {
        const std::string shell = show("#{pane_pid}");
        std::istringstream children(read_file("/proc/" + shell + "/task/" + shell + "/children"));
        for (std::string pid; children >> pid;) {
            std::string comm = read_file("/proc/" + pid + "/comm");
            if (comm.rfind("kvwatch", 0) == 0) return std::stoi(pid);
        }
        return -1;
    }
    std::string screen() { return run({"capture-pane", "-p", "-t", "w"}).out; }
    std::string show(const std::string& format) {
        std::string out = run({"display-message", "-p", "-t", "w", format}).out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Waits until `ok` holds for the screen; false after `limit`.
    bool wait(const std::function<bool(const std::string&)>& ok, std::chrono::seconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (ok(screen())) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

  private:
    std::string socket_;
};

bool has(const std::string& screen, const std::string& part) {
    return screen.find(part) != std::string::npos;
}

std::size_t widest_line(const std::string& screen) {
    std::size_t widest = 0;
    for (const std::string& l : split_lines(screen)) {
        std::size_t cells = 0;
        for (unsigned char c : l) cells += (c & 0xC0) != 0x80;
        widest = std::max(widest, cells);
    }
    return widest;
}

TEST_F(MadeTables, TheViewShowsServersAndBacklogFirstFollowsFiltersResizesAndQuits) {
    Tmux tmux("kvwatch_test_" + std::to_string(::getpid()));
    ASSERT_TRUE(tmux.start(dir.path(), 120, 40));
    ASSERT_TRUE(tmux.wait([](const std::string& s) { return has(s, "SERVERS"); })) << tmux.screen();
    std::string screen = tmux.screen();
    for (const char* name : {"SENDER", "STUCK", "OK"}) EXPECT_TRUE(has(screen, name)) << screen;
    EXPECT_LT(screen.find("BACKLOG (records waiting"), screen.find("SERVERS")) << screen;
    EXPECT_EQ(tmux.show("#{alternate_on}"), "1");

    // A record appended while it runs shows at once.
    {
        auto t = kv::dbf::Table::open(dir.file("KV2.DBF"));
        kv::comm::exchange::append_record(
            *t, kv::comm::exchange::Record::on_connection(kv::comm::exchange::Kind::Data, "SENDER",
                                                          "STUCK", "late", 1));
    }
    EXPECT_TRUE(tmux.wait([](const std::string& s) {
        return has(s, "late") && has(s, "STUCK      4");
    })) << tmux.screen();

    // Records marked handled while it runs leave the backlog: one, then
    // the rest, and then nothing waits.
    {
        auto t = kv::dbf::Table::open(dir.file("KV2.DBF"));
        ASSERT_TRUE(t->go_to(3));
        t->mark_deleted();
    }
    EXPECT_TRUE(tmux.wait([](const std::string& s) { return has(s, "STUCK      3        #4"); }))
        << tmux.screen();
    {
        auto t = kv::dbf::Table::open(dir.file("KV2.DBF"));
        for (std::int64_t n : {4, 5, 7}) {
            ASSERT_TRUE(t->go_to(n));
            t->mark_deleted();
        }
    }
    EXPECT_TRUE(tmux.wait([](const std::string& s) { return has(s, "BACKLOG: nothing waits"); }))
        << tmux.screen();

    // A table removed while it runs: a line says so, and the view goes on.
    fs::remove(dir.file("KV1.DBF"));
    EXPECT_TRUE(tmux.wait([](const std::string& s) { return has(s, "! KV1.DBF: missing"); }))
        << tmux.screen();
    // One cut short in place under its count: a line says so; put back, the
    // line goes and its records show again.
    const std::string exchange = read_file(dir.file("KV2.DBF"));
    {
        std::string error;
        auto r = kv::dbf::TableReader::open(dir.file("KV2.DBF"), error);
        ASSERT_TRUE(r) << error;
        fs::resize_file(dir.file("KV2.DBF"),
                        r->header().header_length + 2 * r->header().record_length);
    }
    EXPECT_TRUE(tmux.wait([](const std::string& s) {
        return has(s, "! KV2.DBF: damaged table (the header counts 7 records, the file holds 2)");
    })) << tmux.screen();
    kv::testing::write_file(dir.file("KV2.DBF"), exchange);
    EXPECT_TRUE(tmux.wait([](const std::string& s) {
        return !has(s, "! KV2.DBF") && has(s, "late") && has(s, "SENDER -> OK");
    })) << tmux.screen();

    // The filter keeps the rows of the servers it names.
    tmux.run({"send-keys", "-t", "w", "/", "O", "K", "Enter"});
    EXPECT_TRUE(tmux.wait([](const std::string& s) {
        return has(s, "[OK]") && has(s, "SENDER -> OK") && !has(s, "SENDER -> STUCK");
    })) << tmux.screen();
    tmux.run({"send-keys", "-t", "w", "/", "Escape"});

    // Resized, it draws again within the new width.
    tmux.run({"resize-window", "-t", "w", "-x", "50", "-y", "15"});
    EXPECT_TRUE(tmux.wait([](const std::string& s) {
        return widest_line(s) <= 50 && split_lines(s).size() <= 15 && has(s, "q quit");
    })) << tmux.screen();
    // Scrolling down moves the first line off.
    tmux.run({"send-keys", "-t", "w", "PageDown"});
    EXPECT_TRUE(tmux.wait([](const std::string& s) { return !has(s, "kvwatch  "); }))
        << tmux.screen();

    tmux.run({"send-keys", "-t", "w", "q"});
    EXPECT_TRUE(tmux.wait([](const std::string& s) { return has(s, "ended 0"); })) << tmux.screen();
    EXPECT_EQ(tmux.show("#{alternate_on}"), "0");
    EXPECT_EQ(tmux.show("#{cursor_flag}"), "1");
}

TEST_F(MadeTables, TheViewGivesTheTerminalBackOnSigtermAndCtrlC) {
    struct Case {
        const char* name;
        bool by_signal;
        const char* status;
    };
    for (const Case& c : {Case{"SIGTERM", true, "143"}, Case{"Ctrl-C", false, "130"}}) {
        SCOPED_TRACE(c.name);
        Tmux tmux("kvwatch_test_" + std::to_string(::getpid()) + c.name);
        ASSERT_TRUE(tmux.start(dir.path(), 100, 30));
        ASSERT_TRUE(tmux.wait([](const std::string& s) { return has(s, "SERVERS"); }));
        if (c.by_signal) {
            const pid_t pid = tmux.kvwatch_pid();
            ASSERT_GT(pid, 0);
            ::kill(pid, SIGTERM);
        } else {
            tmux.run({"send-keys", "-t", "w", "C-c"});
        }
        EXPECT_TRUE(tmux.wait([&](const std::string& s) {
            return has(s, std::string("ended ") + c.status);
        })) << tmux.screen();
        EXPECT_EQ(tmux.show("#{alternate_on}"), "0");
        EXPECT_EQ(tmux.show("#{cursor_flag}"), "1");
    }
}

}  // namespace
