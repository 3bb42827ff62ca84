// The gateway program tcpip between kvrun processes: level-3 clients whose
// TCP work it carries, level-4 servers and clients on loopback ports, all
// in one temporary shared directory. Every process is started with a time
// limit and ended by its id.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvlib/comm/exchange_record.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "kvlib/dbf/table.hpp"
#include "tests/support/background_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/script_parts.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using kv::testing::count_of;
using kv::testing::read_file;
using namespace kv::testing::script;

using Proc = kv::testing::BackgroundProcess;

// A level-4 server S (name given): accepts every request and prints it,
// answers every data line with "echo", fires PING (and answers with the
// veto PONG), and ends after a QUIT veto, or after 20 s.
const std::string kServer = std::string(R"KV(
KV_ON()
KV_NEWSERVER(NAME, "Slave", "000")
KV_SVSL("4")
)KV" + kVetoDefinitions + veto("RECV", "H") +
                                        veto("PING", "P") + veto("QUIT", "Q") + kInputChannel +
                                        R"KV(KV_FLAG := 0
)KV" + kMainCircuit + R"KV(KV_SICH("IN")
KV_DSAP(NAME, "10.9.9.9", PORT)
quits := 0
passes := 0
)KV" + kDump + R"KV(ROUTINE("H", {|k| k := KV_SERVERS[KV_AS][25], ;
    IIF(k == 1, (PRINT("request " + T_SERVERNAME + "/" + T_SERVERTYPE + "/" + T_SERVEREIGENVALUE), KV_ACCCON()), ;
    IIF(k == 2, KV_CSD("echo " + NAME), NIL))})
ROUTINE("P", {|| PRINT("PING fired"), KV_CSV("PONG")})
ROUTINE("Q", {|| quits := quits + 1})
ROUTINE("M", {|| passes := passes + 1, IIF(quits >= NEEDED .OR. passes > 200, KV_SHUTDOWN(), NIL)})
KV_NEWR("P()", "Circuits\V\B\P")
KV_NEWR("Q()", "Circuits\V\B\Q")
KV_NEWR("H()", "Circuits\V\B\H")
KV_NEWR("M()", "MAIN")
KV_STARTBIND()
PRINT("bound")
KV_FIREON()
PRINT("served", quits)
DUMP(1)
)KV");

// A level-3 client (name given) of the gateway: its shared path from
// VETOPATH.TXT, the veto PONG, and a connection CON to the server TARGET
// at PORT. It sends "hello <name>" and PING; the firing loop ends once
// WANT data lines and the veto PONG came back (or after 20 s); then QUIT,
// the disconnect, and the stored lines.
const std::string kClient = std::string(R"KV(
KV_ON()
KV_NEWSERVER(NAME, "Slave", "E" + NAME)
KV_SVSL("3")
)KV" + kVetoDefinitions + veto("PONG", "PO") +
                                        kMainCircuit +
                                        R"KV(pongs := 0
passes := 0
)KV" + kGot + kDump + R"KV(ROUTINE("PO", {|| pongs := pongs + 1})
ROUTINE("M", {|| passes := passes + 1, IIF(FLOOD, KV_CSD("line " + SHOW(passes)), NIL), SLEEPMS(2), IIF((pongs >= 1 .AND. GOT(1) >= WANT) .OR. passes > 10000, KV_SHUTDOWN(), NIL)})
KV_NEWR("PO()", "Circuits\V\B\PO")
KV_NEWR("M()", "MAIN")
)KV" + kConnectionToTarget + R"KV(KV_CSD("hello " + NAME)
KV_CSV("PING")
KV_FIREON()
PRINT("pongs", pongs, "got", GOT(1))
KV_CSV("QUIT")
KV_CDISCONNECT()
DUMP(1)
)KV");

// A level-3 client L3 that binds through the gateway at PORT: it has the
// veto QUIT; every data line that arrives is answered with "reply from L3";
// it ends after QUIT (or 20 s) and prints what it stored.
const std::string kBinder = std::string(R"KV(
KV_ON()
KV_NEWSERVER(NAME, "Slave", "E" + NAME)
KV_SVSL("3")
)KV" + kVetoDefinitions + veto("QUIT", "Q") +
                                        kMainCircuit +
                                        R"KV(quits := 0
passes := 0
answered := 0
)KV" + kGot + kDump + R"KV(ROUTINE("Q", {|| quits := quits + 1})
ROUTINE("M", {|| passes := passes + 1, SLEEPMS(2), ;
    IIF(GOT(1) > answered, (answered := answered + 1, KV_CSD("reply from " + NAME)), NIL), ;
    IIF(quits >= 1 .OR. passes > 10000, KV_SHUTDOWN(), NIL)})
KV_NEWR("Q()", "Circuits\V\B\Q")
KV_NEWR("M()", "MAIN")
KV_DSAP(NAME, "127.0.0.1", PORT)
KV_STARTBIND()
KV_FIREON()
PRINT("quits", quits)
KV_CDISCONNECT()
DUMP(1)
)KV");

// A level-4 client P4 of TARGET at PORT: sends "from P4", waits for one
// data line back, sends the veto QUIT and prints what it stored.
const std::string kLevel4Client = std::string(R"KV(
KV_ON()
KV_NEWSERVER(NAME, "Slave", "004")
KV_SVSL("4")
)KV" + receiving_part() + R"KV(KV_SICH("IN")
got := 0
ROUTINE("H", {|| IIF(KV_SERVERS[KV_AS][25] == 2, got := got + 1, NIL)})
ROUTINE("PUMP", {|n| IIF(n > 0 .AND. got < 1, (KV_CVSER(), PUMP(n - 1)), NIL)})
)KV" + kDump + R"KV(KV_DSAP(TARGET, "127.0.0.1", PORT)
)KV" + connection("CON", {{"IN", 1}, {"A", 5}, {"B", 6}, {"C", 7}, {"D", 8}}, "TARGET") +
                                              R"KV(KV_FLAG := 0
KV_FLAG3 := 0
KV_SCC("A", "B", "C", "D")
KV_CCONNECT()
PRINT("state", VSL4_CLICONSTATUS)
KV_CSD("from " + NAME)
PUMP(150)
KV_CSV("QUIT")
DUMP(1)
)KV");

// A level-2 server that talks to the gateway directly: it connects to
// TCPIP and sends each case's data items and command word; then the
// word DONE, which the gateway reports as unknown like any other.
const std::string kRawSender =
    kGatewayRawClient +
    R"KV(ROUTINE("SENDALL", {|list, i| IIF(i > LEN(list), NIL, (KV_CSD(list[i]), SENDALL(list, i + 1)))})
ROUTINE("CASE", {|items, word| SENDALL(items, 1), KV_CSV(word)})
)KV";

#ifndef TCPIP_PATH
#error TCPIP_PATH names the gateway program
#endif

class GatewayEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override { std::ofstream(dir / "VETOPATH.TXT") << dir.string() << "\n"; }
    void TearDown() override { procs.clear(); }
    std::string quoted(const std::string& s) { return "\"" + s + "\""; }

    Proc& start(const std::vector<std::string>& args, const std::string& name) {
        procs.push_back(std::make_unique<Proc>(args, dir, dir / (name + ".out")));
        return *procs.back();
    }
    Proc& kvrun(const std::string& name, const std::string& script) {
        std::ofstream(dir / (name + ".kv")) << script;
        return start({KVRUN_PATH, "--console", (dir / (name + ".con")).string(),
                      (dir / (name + ".kv")).string()},
                     name);
    }
    Proc& gateway() {
        Proc& g = start({TCPIP_PATH, "--console", (dir / "tcpip.con").string()}, "tcpip");
        EXPECT_TRUE(wait_file("tcpip.con", "TCPIP gateway on")) << read_file(dir / "tcpip.con");
        return g;
    }
    Proc& server(const std::string& name, const std::string& port, int needed = 1) {
        Proc& s = kvrun(name, "NAME := " + quoted(name) + "\nPORT := " + quoted(port) +
                                  "\nNEEDED := " + std::to_string(needed) + "\n" + kServer);
        EXPECT_TRUE(wait_file(name + ".out", "bound\n")) << read_file(dir / (name + ".out"));
        return s;
    }
    Proc& client(const std::string& name, const std::string& target, const std::string& port,
                 int want, bool flood = false) {
        return kvrun(name, std::string("FLOOD := ") + (flood ? ".T." : ".F.") +
                               "\nNAME := " + quoted(name) + "\nTARGET := " + quoted(target) +
                               "\nPORT := " + quoted(port) + "\nWANT := " + std::to_string(want) +
                               "\n" + kClient);
    }
    bool wait_file(const std::string& file, const std::string& text, int times = 1) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (count_of(read_file(dir / file), text) < times) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    std::string file(const std::string& name) { return read_file(dir / name); }

    kv::testing::TempDir temp_dir{"tcpip_test."};
    const fs::path dir{temp_dir.path()};
    std::vector<std::unique_ptr<Proc>> procs;
};

TEST_F(GatewayEndToEnd, Level3ClientThroughTheGatewayToALevel4Server) {
    const std::string port = std::to_string(kv::testing::free_port());
    Proc& g = gateway();
    Proc& s = server("S1", port);
    Proc& c = client("C1", "S1", port, 1);
    EXPECT_EQ(c.finish(), 0) << c.output() << file("C1.con") << file("tcpip.con");
    EXPECT_EQ(s.finish(), 0) << s.output() << file("tcpip.con");
    // The handshake carried the client's own name, type and eigenvalue.
    EXPECT_EQ(s.output(), "bound\nrequest C1/Slave/EC1\nPING fired\nserved 1\nstored hello C1\n")
        << file("tcpip.con");
    EXPECT_EQ(c.output(), "pongs 1 got 1\nstored echo S1\n") << file("tcpip.con");
    EXPECT_TRUE(wait_file("tcpip.con", "client C1 (")) << file("tcpip.con");
    EXPECT_TRUE(wait_file("tcpip.con", ") closed")) << file("tcpip.con");
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << g.output() << file("tcpip.con");
}

TEST_F(GatewayEndToEnd, Level3ClientBindsAndALevel4ClientConnects) {
    const std::string port = std::to_string(kv::testing::free_port());
    Proc& g = gateway();
    Proc& b = kvrun("L3", "NAME := \"L3\"\nPORT := " + quoted(port) + "\n" + kBinder);
    ASSERT_TRUE(wait_file("tcpip.con", " BIND ")) << file("tcpip.con") << b.output();
    Proc& p = kvrun(
        "P4", "NAME := \"P4\"\nTARGET := \"L3\"\nPORT := " + quoted(port) + "\n" + kLevel4Client);
    EXPECT_EQ(p.finish(), 0) << p.output() << file("P4.con");
    EXPECT_EQ(b.finish(), 0) << b.output() << file("tcpip.con");
    // The peer's handshake was answered by the gateway, as the binding client's.
    EXPECT_EQ(p.output(), "state 2\nstored reply from L3\n") << file("P4.con") << file("tcpip.con");
    EXPECT_EQ(b.output(), "quits 1\nstored from P4\n") << file("tcpip.con");
    EXPECT_NE(file("tcpip.con").find("P4 connected to the port of L3"), std::string::npos)
        << file("tcpip.con");
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << file("tcpip.con");
}

TEST_F(GatewayEndToEnd, TwoLevel3ClientsAtOnceEachGetOnlyTheirOwnReplies) {
    const std::string port1 = std::to_string(kv::testing::free_port());
    const std::string port2 = std::to_string(kv::testing::free_port());
    Proc& g = gateway();
    Proc& s1 = server("S1", port1);
    Proc& s2 = server("S2", port2);
    Proc& c1 = client("C1", "S1", port1, 1);
    Proc& c2 = client("C2", "S2", port2, 1);
    EXPECT_EQ(c1.finish(), 0) << c1.output() << file("tcpip.con");
    EXPECT_EQ(c2.finish(), 0) << c2.output() << file("tcpip.con");
    EXPECT_EQ(s1.finish(), 0) << s1.output();
    EXPECT_EQ(s2.finish(), 0) << s2.output();
    EXPECT_EQ(c1.output(), "pongs 1 got 1\nstored echo S1\n") << file("tcpip.con");
    EXPECT_EQ(c2.output(), "pongs 1 got 1\nstored echo S2\n") << file("tcpip.con");
    EXPECT_EQ(s1.output(), "bound\nrequest C1/Slave/EC1\nPING fired\nserved 1\nstored hello C1\n");
    EXPECT_EQ(s2.output(), "bound\nrequest C2/Slave/EC2\nPING fired\nserved 1\nstored hello C2\n");
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << file("tcpip.con");
}

TEST_F(GatewayEndToEnd, OneGatewayServesAConnectingAndABindingClientSideBySide) {
    const std::string server_port = std::to_string(kv::testing::free_port());
    const std::string bind_port = std::to_string(kv::testing::free_port());
    Proc& g = gateway();
    Proc& s = server("S1", server_port);
    Proc& b = kvrun("L3", "NAME := \"L3\"\nPORT := " + quoted(bind_port) + "\n" + kBinder);
    ASSERT_TRUE(wait_file("tcpip.con", " BIND ")) << file("tcpip.con") << b.output();
    Proc& c = client("C1", "S1", server_port, 1);
    Proc& p = kvrun("P4", "NAME := \"P4\"\nTARGET := \"L3\"\nPORT := " + quoted(bind_port) + "\n" +
                              kLevel4Client);
    EXPECT_EQ(c.finish(), 0) << c.output() << file("tcpip.con");
    EXPECT_EQ(p.finish(), 0) << p.output() << file("tcpip.con");
    EXPECT_EQ(b.finish(), 0) << b.output() << file("tcpip.con");
    EXPECT_EQ(s.finish(), 0) << s.output();
    EXPECT_EQ(c.output(), "pongs 1 got 1\nstored echo S1\n") << file("tcpip.con");
    EXPECT_EQ(p.output(), "state 2\nstored reply from L3\n") << file("tcpip.con");
    EXPECT_EQ(b.output(), "quits 1\nstored from P4\n") << file("tcpip.con");
    EXPECT_EQ(s.output(), "bound\nrequest C1/Slave/EC1\nPING fired\nserved 1\nstored hello C1\n");
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << file("tcpip.con");
}

// Bad input from a client: reported on the gateway's console, answered with
// nothing, and the gateway goes on. (A connect that fails is told to the
// client: gateway_faults_test.cpp.)
TEST_F(GatewayEndToEnd, BadInputIsReportedAndAnsweredWithNothing) {
    const std::string port = std::to_string(kv::testing::free_port());
    struct Case {
        std::string items, word, report;
    };
    const std::vector<Case> cases = {
        {"{}", "FROB", "unknown command word \"FROB\""},
        {"{}", "KV_SHUTDOWN()", "unknown command word \"KV_SHUTDOWN()\""},
        {"{\"127.0.0.1\"}", "CONNECT", "CONNECT takes 2 data items, not 1"},
        {"{}", "SENDDATA", "SENDDATA takes 1 data item, not 0"},
        {"{\"a\", \"b\"}", "SENDVETO", "SENDVETO takes 1 data item, not 2"},
        {"{\"x\"}", "CLOSE", "CLOSE takes 0 data items, not 1"},
        {"{\"127.0.0.1\", \"ab12\"}", "CONNECT", "CONNECT: port \"ab12\" is not a number"},
        {"{\"127.0.0.1\", \"70000\"}", "BIND", "BIND: port \"70000\" is not a number"},
        // A port is read as the TCP layer reads it, the number at its start:
        // the instance listens there.
        {"{\"127.0.0.1\", " + quoted(port + " tcp") + "}", "BIND", " BIND "},
    };
    Proc& g = gateway();
    std::string script = "DIR := " + quoted(dir.string()) + "\n" + kRawSender;
    for (const Case& c : cases) script += "CASE(" + c.items + ", " + quoted(c.word) + ")\n";
    script += "CASE({}, \"DONE\")\nPRINT(\"sent\")\n";
    Proc& raw = kvrun("RAW", script);
    EXPECT_EQ(raw.finish(), 0) << raw.output();
    ASSERT_TRUE(wait_file("tcpip.con", "unknown command word \"DONE\"")) << file("tcpip.con");
    const std::string con = file("tcpip.con");
    std::size_t at = 0;
    for (const Case& c : cases) {
        const std::size_t found = con.find(c.report, at);
        EXPECT_NE(found, std::string::npos) << c.word << ": " << c.report << "\n" << con;
        if (found != std::string::npos) at = found;
    }
    // Nothing went back to the sender: no record addressed to it.
    EXPECT_EQ(count_of(file("KV2.DBF"), "TCPIP" + std::string(45, ' ') + "RAW"), 0) << con;
    EXPECT_EQ(count_of(file("KV2.DBF"), "RAW" + std::string(47, ' ') + "TCPIP"), 20)
        << con;  // 10 data items, 10 words
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << con;
}

// SIGTERM while a client's lines go through: the gateway ends through the
// one ending with status 0, and the server sees its connection close.
TEST_F(GatewayEndToEnd, SigtermDuringTrafficEndsCleanly) {
    const std::string port = std::to_string(kv::testing::free_port());
    Proc& g = gateway();
    Proc& s = server("S1", port);
    Proc& c = client("C1", "S1", port, 1000000, true);  // a line every pass until it ends
    ASSERT_TRUE(wait_file("S1.out", "PING fired")) << file("S1.out") << file("tcpip.con");
    // Lines flow both ways: the gateway has written echoes for the client.
    const std::string echo = "TCPIP" + std::string(45, ' ') + "C1";
    ASSERT_TRUE(wait_file("KV2.DBF", echo, 20)) << file("tcpip.con");
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << file("tcpip.con");
    EXPECT_NE(file("tcpip.con").find("TCPIP : SIGTERM, ending"), std::string::npos);
    c.signal(SIGTERM);
    s.signal(SIGTERM);
    c.finish();
    s.finish();
}

// The exchange table replaced under a running gateway: packed into a new
// file renamed into place, then removed and made anew. Each time the
// gateway goes on with the new file: a request appended to it makes a new
// client, its number the record's in that file.
TEST_F(GatewayEndToEnd, TheGatewayGoesOnWithATableReplacedUnderIt) {
    using kv::comm::exchange::Kind;
    using kv::comm::exchange::Record;
    gateway();
    const std::string table = (dir / "KV2.DBF").string();
    auto append = [&](const std::string& file, const Record& r) {
        ASSERT_TRUE(kv::dbf::Table::create(file, kv::dbf::exchange_layout()));
        auto t = kv::dbf::Table::open(file, kv::dbf::exchange_layout());
        ASSERT_TRUE(t);
        ASSERT_TRUE(t->lock_table());
        EXPECT_NE(kv::comm::exchange::append_record(*t, r), 0);
        t->unlock();
    };
    auto request = [&](const std::string& file, const std::string& name) {
        append(file, Record::request(name, "Slave", "000", "TCPIP"));
    };
    auto for_another = [&](const std::string& file, int n) {
        for (int i = 0; i < n; ++i)
            append(file, Record::on_connection(Kind::Data, "OTHER", "NOBODY", "x", 1));
    };

    request(table, "A");
    ASSERT_TRUE(wait_file("tcpip.con", "client A (1)")) << read_file(dir / "tcpip.con");

    // Packed: A's request and one record for another server, renamed in.
    const std::string packed = (dir / "PACKED.DBF").string();
    request(packed, "A");
    for_another(packed, 1);
    ASSERT_EQ(::rename(packed.c_str(), table.c_str()), 0);
    request(table, "B");
    EXPECT_TRUE(wait_file("tcpip.con", "client B (3)")) << read_file(dir / "tcpip.con");

    // Removed, and made anew (by the gateway or here, whichever is first)
    // with four records for another server before the request.
    ASSERT_TRUE(fs::remove(table));
    for_another(table, 4);
    request(table, "C");
    EXPECT_TRUE(wait_file("tcpip.con", "client C (5)")) << read_file(dir / "tcpip.con");
    EXPECT_EQ(count_of(read_file(dir / "tcpip.con"), "client A (1)"), 1)
        << "the copy of A's request in the packed table is not taken again";
}

}  // namespace
