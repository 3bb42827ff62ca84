// Sharing level 4 between kvrun processes: a serving script and one or more
// client scripts on a free port of 127.0.0.1, each process with a time
// limit, their standard output and console files compared with what the
// exchange must have done.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/script_parts.hpp"

namespace {

using kv::testing::free_port;
using namespace kv::testing::script;

namespace fs = std::filesystem;
using kv::testing::ProcessResult;
using namespace std::chrono_literals;

// What servers and clients share, after their start: the receiving part
// (the veto RECV, its handler H, the channel IN stored in DATA/K/S) and
// DUMP(1), which prints every stored data block.
const std::string kReceivingPart = receiving_part() + kDump;

// A server "S1" (or the name given) with its own point on the port (its
// address is not used), the vetoes PING, PINGPONG, QUIT and BCAST, and its
// input channel as CHANNEL says. Its handlers print what arrives; a firing
// loop serves until NEEDED quit vetoes came (or a pass limit). Variables set
// before it (REFUSE, ACK, FEEDBACK) change its behaviour.
const std::string kServerPart = kVetoDefinitions + veto("PING", "P") + veto("PINGPONG", "PP") +
                                veto("QUIT", "Q") + veto("BCAST", "BC") + "KV_FLAG := 0\n" +
                                kMainCircuit + R"KV(KV_SICH(CHANNEL)
KV_DSAP(NAME, "10.9.9.9", PORT)
quits := 0
passes := 0
bcast := .F.
ROUTINE("ONREQ", {|| PRINT("request " + T_SERVERNAME + "/" + T_SERVERTYPE + "/" + T_SERVEREIGENVALUE), ;
                     IIF(LEN(REFUSE) > 0 .AND. T_SERVERNAME = REFUSE, KV_REFCON(), KV_ACCCON())})
ROUTINE("ONDATA", {|| PRINT("data arrival"), IIF(ACK, KV_CSD("ack"), NIL)})
ROUTINE("H", {|k| k := KV_SERVERS[KV_AS][25], ;
                  IIF(k == 1, ONREQ(), IIF(k == 2, ONDATA(), PRINT("veto arrival")))})
ROUTINE("P", {|| PRINT("PING fired")})
ROUTINE("PP", {|| PRINT("PINGPONG fired")})
ROUTINE("Q", {|| quits := quits + 1})
ROUTINE("BC", {|| bcast := .T.})
ROUTINE("M", {|| passes := passes + 1, ;
                 IIF(bcast, (bcast := .F., KV_CSD("to the last")), NIL), ;
                 IIF(quits >= NEEDED .OR. passes > 400, KV_SHUTDOWN(), NIL)})
KV_NEWR("P()", "Circuits\V\B\P")
KV_NEWR("PP()", "Circuits\V\B\PP")
KV_NEWR("Q()", "Circuits\V\B\Q")
KV_NEWR("BC()", "Circuits\V\B\BC")
KV_NEWR("M()", "MAIN")
KV_STARTBIND()
KV_CSD("while bound, nobody")
IIF(FEEDBACK, KV_VSL4VSL4_FEEDBACKON(), NIL)
KV_FIREON()
PRINT("served", passes <= 400, VSL4_ISLISTEN, LEN(VSL4_SCONSARR))
DUMP(1)
)KV";

// A client: what comes back is stored, a connection to the servers in TARGETS, and
// PUMP(n), which runs engine passes until WANT lines came or n passes.
const std::string kClientPart =
    "KV_DSAP(\"S1\", \"127.0.0.1\", PORT)\n" +
    connection("CON", {{"IN", 1}, {"A", 5}, {"B", 6}, {"C", 7}, {"D", 8}}) +
    R"KV(FOR("t", 1, LEN(TARGETS), {|| KV_CONSERVER(TARGETS[t])})
KV_FLAG := 0
KV_FLAG3 := 0
got := 0
ROUTINE("H", {|| IIF(KV_SERVERS[KV_AS][25] == 2, got := got + 1, NIL)})
ROUTINE("PUMP", {|n| IIF(n > 0 .AND. got < WANT, (KV_CVSER(), PUMP(n - 1)), NIL)})
IIF(TWICE, KV_DSAP("s1 ", "localhost", PORT), NIL)
KV_SCC("A", "B", "C", "D")
KV_CCONNECT()
PRINT("state", VSL4_CLICONSTATUS, LEN(VSL4_CCONSARR))
)KV";

using kv::testing::count_of;
using kv::testing::read_file;

class Level4Test : public ::testing::Test {
  protected:
    void SetUp() override { port = std::to_string(free_port()); }
    void TearDown() override {
        for (auto& f : running) f.wait();
    }

    std::string quoted(const std::string& s) { return "\"" + s + "\""; }
    // A script's start: its server at level 4.
    std::string start_of(const std::string& name, const std::string& eigenvalue) {
        return "KV_ON()\nKV_NEWSERVER(" + quoted(name) + ", \"Slave\", " + quoted(eigenvalue) +
               ")\nKV_SVSL(\"4\")\n";
    }

    // Starts a kvrun process on the script; its console goes to NAME.con.
    std::shared_future<ProcessResult> start(const std::string& name, const std::string& script) {
        const fs::path file = dir / (name + ".kv");
        std::ofstream(file) << script;
        const std::string console = (dir / (name + ".con")).string();
        auto f = std::async(std::launch::async, [file, console, this] {
                     return kv::testing::run_process(
                         {KVRUN_PATH, "--console", console, file.string()}, "", dir.string(), 60);
                 }).share();
        running.push_back(f);
        return f;
    }

    struct ServerOptions {
        std::string name = "S1", refuse, channel = "IN";
        int quits = 1;
        bool ack = false, feedback = false;
    };
    std::shared_future<ProcessResult> start_server(const ServerOptions& o) {
        std::string s = "NAME := " + quoted(o.name) + "\nPORT := " + quoted(port) +
                        "\nREFUSE := " + quoted(o.refuse) + "\nCHANNEL := " + quoted(o.channel) +
                        "\nNEEDED := " + std::to_string(o.quits) +
                        "\nACK := " + (o.ack ? ".T." : ".F.") +
                        "\nFEEDBACK := " + (o.feedback ? ".T." : ".F.") + "\n" +
                        start_of(o.name, "000") + kReceivingPart + kServerPart;
        auto f = start(o.name, s);
        EXPECT_TRUE(wait_console(o.name, " BIND ")) << console(o.name);
        return f;
    }
    std::shared_future<ProcessResult> start_client(const std::string& name, int want,
                                                   const std::string& body,
                                                   const std::string& targets = "{\"S1\"}",
                                                   bool twice = false) {
        return start(name, "NAME := " + quoted(name) + "\nPORT := " + quoted(port) +
                               "\nTARGETS := " + targets + "\nWANT := " + std::to_string(want) +
                               "\nTWICE := " + (twice ? ".T." : ".F.") + "\n" +
                               start_of(name, "001") + kReceivingPart + kClientPart + body);
    }

    std::string console(const std::string& name) { return read_file(dir / (name + ".con")); }
    bool wait_console(const std::string& name, const std::string& text, int times = 1) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (count_of(console(name), text) < times) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    kv::testing::TempDir temp_dir{"level4_test."};
    const fs::path dir{temp_dir.path()};
    std::string port;
    std::vector<std::shared_future<ProcessResult>> running;
};

TEST_F(Level4Test, DataAndVetoesBothWaysAndNothingFromOutsideRuns) {
    ServerOptions o;
    o.ack = true;
    auto server = start_server(o);
    auto client = start_client("C1", 3, R"KV(
KV_CSD("hello")
KV_CSV("PING")
KV_CSD("[(*vetosys*)]pingp")
KV_CSD("   ")
KV_CSD('PRINT("pwned") KV_SHUTDOWN()')
KV_CSV("KV_SHUTDOWN()")
KV_CSV("   ")
KV_CSV("Q(")
KV_CSD("with (, " + '"' + " and ' quotes")
PUMP(300)
PRINT("acks", got)
VSL4_OSOCKET := 3
KV_VSL4SENDDATA("raw")
KV_CSV("QUIT")
DUMP(1)
)KV");
    ProcessResult c = client.get();
    ProcessResult s = server.get();
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_EQ(c.out, "state 2 1\nacks 3\nstored ack\nstored ack\nstored ack\n");
    EXPECT_EQ(s.out,
              "request C1/Slave/001\n"
              "data arrival\n"
              "veto arrival\nPING fired\nPINGPONG fired\n"
              // the lower-case marker is a veto; its name is a prefix of one veto
              "veto arrival\nPINGPONG fired\n"
              "data arrival\n"
              // a veto name that is code, blanks, or a routine's name fires nothing
              "veto arrival\nveto arrival\nveto arrival\n"
              "data arrival\n"
              "veto arrival\n"
              "served .T. 2 1\n"
              "stored hello\n"
              "stored PRINT(\"pwned\") KV_SHUTDOWN()\n"
              "stored with (, \" and ' quotes\n");
    const std::string sc = console("S1");
    // Bound with no client: nothing sent or printed.
    EXPECT_EQ(count_of(sc, "while bound"), 0) << sc;
    EXPECT_NE(sc.find("Sender Server Name : C1\n"), std::string::npos);
    EXPECT_NE(sc.find("Data : hello\n Send Data :ack\n Error Code : 0\n Data Arrival :hello\n "
                      "Error Code : 0\n"),
              std::string::npos)
        << sc;
    // The blank line is ignored: no arrival line for it.
    EXPECT_EQ(count_of(sc, " Data Arrival :   \n"), 0);
    const std::string cc = console("C1");
    EXPECT_NE(cc.find("Connection Status : Connection Accepted\n"), std::string::npos) << cc;
    // 3 is the console file's descriptor, not a handle: nothing was written to it raw.
    EXPECT_EQ(count_of(cc, "\nraw\r\n"), 0);
}

TEST_F(Level4Test, RefusedClientStaysUnconnected) {
    ServerOptions o;
    o.refuse = "BAD";
    auto server = start_server(o);
    ProcessResult bad = start_client("BAD", 0, "KV_CSD(\"x\")\nKV_CSV(\"QUIT\")\n").get();
    EXPECT_EQ(bad.out, "state 0 1\n");
    EXPECT_NE(console("BAD").find(" No Connection To Send Data \n No Connection To Send Veto \n"),
              std::string::npos)
        << console("BAD");
    ProcessResult good = start_client("GOOD", 0, "KV_CSV(\"QUIT\")\n").get();
    EXPECT_EQ(good.out, "state 2 1\n");
    ProcessResult s = server.get();
    EXPECT_EQ(s.out,
              "request BAD/Slave/001\nrequest GOOD/Slave/001\nveto arrival\nserved .T. 2 1\n")
        << s.err;
    EXPECT_NE(console("S1").find("Connection Refused\n"), std::string::npos);
}

TEST_F(Level4Test, FeedbackReachesEveryClientAndASingleSendOnlyTheLast) {
    ServerOptions o;
    o.feedback = true;
    o.quits = 3;
    auto server = start_server(o);
    // A and B get only the fed-back line: the single send from outside any
    // arrival reaches the last client only. They wait for it as long as C
    // takes to start (a slow machine), then go on listening for a second
    // line that must not come.
    const std::string listener = "PUMP(300)\nWANT := 2\nPUMP(40)\nKV_CSV(\"QUIT\")\nDUMP(1)\n";
    auto a = start_client("A", 1, listener);
    ASSERT_TRUE(wait_console("S1", "Sender Server Name : A"));
    auto b = start_client("B", 1, listener);
    ASSERT_TRUE(wait_console("S1", "Sender Server Name : B"));
    auto c = start_client("C", 2,
                          "KV_CSD(\"from C\")\nPUMP(1)\nKV_CSV(\"BCAST\")\nPUMP(300)\n"
                          "KV_CSV(\"QUIT\")\nDUMP(1)\n");
    EXPECT_EQ(c.get().out, "state 2 1\nstored from C\nstored to the last\n");
    EXPECT_EQ(a.get().out, "state 2 1\nstored from C\n");
    EXPECT_EQ(b.get().out, "state 2 1\nstored from C\n");
    ProcessResult s = server.get();
    EXPECT_EQ(count_of(s.out, "data arrival\n"), 1) << s.out;  // handled once, sent to all three
    EXPECT_EQ(count_of(console("S1"), " Send Data :from C\n"), 3);
}

TEST_F(Level4Test, TwoPointsOfOneNameGiveTwoConnectionsAndOneCopyEach) {
    ServerOptions o;
    o.channel = "NOWHERE";  // data arriving while the input channel names no channel
    o.quits = 2;
    auto server = start_server(o);
    // S1 has two points (the second written " s1 "): one connect opens both;
    // the name without a point opens nothing. One send: one copy on each.
    ProcessResult c =
        start_client("C1", 0, "KV_CSD(\"dup\")\nKV_CSV(\"QUIT\")\n", "{\"S1\", \"nobody\"}", true)
            .get();
    EXPECT_EQ(c.out, "state 2 2\n") << c.err;
    ProcessResult s = server.get();
    ASSERT_EQ(s.status, 0) << s.err;
    // Each connection's lines come in their order; how the two interleave
    // depends on when they arrive. The handlers ran; nothing was stored.
    EXPECT_EQ(s.out.rfind("request C1/Slave/001\nrequest C1/Slave/001\n", 0), 0u) << s.out;
    EXPECT_EQ(count_of(s.out, "data arrival\n"), 2) << s.out;
    EXPECT_EQ(count_of(s.out, "veto arrival\n"), 2) << s.out;
    EXPECT_EQ(s.out.substr(s.out.size() - 15), "served .T. 2 2\n") << s.out;
    EXPECT_EQ(count_of(console("C1"), " Send Data :dup\n"), 2);
}

TEST_F(Level4Test, PortThatCannotBeBoundIsARuntimeError) {
    ServerOptions o;
    auto server = start_server(o);
    ProcessResult second = start("S2", start_of("S2", "0") + "KV_DSAP(\"S2\", \"127.0.0.1\", \"" +
                                           port + "\")\nKV_STARTBIND()\nPRINT(\"not here\")\n")
                               .get();
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("port " + port + ": Address already in use"), std::string::npos)
        << second.err;
    ProcessResult none =
        start("S3",
              start_of("S3", "0") + "KV_DSAP(\"S3\", \"127.0.0.1\", \"any\")\nKV_STARTBIND()\n")
            .get();
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("port \"any\" has no port number"), std::string::npos) << none.err;
    start_client("C1", 0, "KV_CSV(\"QUIT\")\n").get();
    EXPECT_EQ(server.get().status, 0);
}

// A new KV_ON lets go of the listening socket and joins the accept thread:
// the same process binds the same port again.
TEST_F(Level4Test, NewKvOnClosesWhatTheLayerHeld) {
    const std::string bind_twice = start_of("S", "0") + "KV_DSAP(\"S\", \"127.0.0.1\", \"" + port +
                                   "\")\nKV_STARTBIND()\nKV_CVSER()\n"
                                   "PRINT(VSL4_ISLISTEN)\n";
    ProcessResult r = start("S", bind_twice + bind_twice + "PRINT(\"again\")\n").get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n1\nagain\n");
}

// KV_SHUTDOWN ends one KV_FIREON: the connections stay open, and a second
// firing loop serves the same peer (a Python client) on the same connection.
TEST_F(Level4Test, ShutdownEndsOneFiringLoopAndTheConnectionStays) {
    // The receiving veto's handler H answers data; the veto QUIT counts.
    const std::string script = "PORT := " + quoted(port) + "\n" + start_of("S1", "000") +
                               kReceivingPart + kVetoDefinitions + veto("QUIT", "Q") +
                               "KV_FLAG := 0\n" + kMainCircuit +
                               R"KV(KV_DSAP("S1", "127.0.0.1", PORT)
quits := 0
passes := 0
ROUTINE("Q", {|| quits := quits + 1})
ROUTINE("H", {|| IIF(KV_SERVERS[KV_AS][25] == 2, KV_CSD("echo"), NIL)})
ROUTINE("M", {|| passes := passes + 1, IIF(quits >= NEED .OR. passes > 300, KV_SHUTDOWN(), NIL)})
KV_NEWR("Q()", "Circuits\V\B\Q")
KV_NEWR("M()", "MAIN")
KV_STARTBIND()
NEED := 1
KV_FIREON()
PRINT("first loop", quits, LEN(VSL4_SCONSARR))
NEED := 2
KV_SERVERS[KV_AS][16] := .F.
KV_FIREON()
PRINT("second loop", quits, passes <= 300)
)KV";
    auto server = start("S1", script);
    ASSERT_TRUE(wait_console("S1", " BIND ")) << console("S1");
    ProcessResult peer =
        kv::testing::run_process({kv::testing::kPython, "-c", kv::testing::kPyPrelude + R"PY(
s = conn()
s.sendall(b'PY\r\nSlave\r\n1\r\n')
print(repr(line(s)))
s.sendall(b'[(*VETOSYS*)]QUIT\r\n')
time.sleep(0.5)
s.sendall(b'hello\r\n')
print(repr(line(s)))
s.sendall(b'[(*VETOSYS*)]QUIT\r\n')
)PY",
                                  port},
                                 "", "", 30);
    EXPECT_EQ(peer.out, "b'Connection Accepted\\r\\n'\nb'echo\\r\\n'\n") << peer.err;
    ProcessResult s = server.get();
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, "first loop 1 1\nsecond loop 2 .T.\n");
}

}  // namespace
