// The gateway program tcpip when something in the chain fails: the TCP peer
// is killed, a connect is refused or never answered, the gateway itself is
// killed and started again, a client is killed or stops reading, another
// process holds the exchange table's lock. Real kvrun, tcpip and Python
// peer processes in a temporary shared directory; each is started with a
// time limit and ended by its id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/loopback.hpp"
#include "tests/support/peers.hpp"
#include "tests/support/process_scene.hpp"
#include "tests/support/script_parts.hpp"

namespace {

using namespace kv::testing::script;
using kv::testing::BackgroundProcess;
using kv::testing::count_of;

#ifndef TCPIP_PATH
#error TCPIP_PATH names the gateway program
#endif

// The veto through which the gateway tells a client that its connection is
// gone; a script that defines it hears of it.
const std::string kLost = "CONNECTION_LOST";

// A level-4 server NAME at PORT: accepts every request, answers every data
// line with "echo NAME", and ends after LIMIT passes (each waits at most
// 100 ms for traffic).
const std::string kServer = std::string(R"KV(
KV_ON()
KV_NEWSERVER(NAME, "Slave", "000")
KV_SVSL("4")
)KV" + kVetoDefinitions + veto("RECV", "H") +
                                        kInputChannel +
                                        R"KV(KV_FLAG := 0
)KV" + kMainCircuit + R"KV(KV_SICH("IN")
KV_DSAP(NAME, "10.9.9.9", PORT)
passes := 0
ROUTINE("H", {|k| k := KV_SERVERS[KV_AS][25], ;
    IIF(k == 1, (PRINT("request " + T_SERVERNAME), KV_ACCCON()), IIF(k == 2, KV_CSD("echo " + NAME), NIL))})
ROUTINE("M", {|| passes := passes + 1, IIF(passes > LIMIT, KV_SHUTDOWN(), NIL)})
KV_NEWR("H()", "Circuits\V\B\H")
KV_NEWR("M()", "MAIN")
KV_STARTBIND()
PRINT("bound")
KV_FIREON()
)KV");

// A level-3 client NAME of the server TARGET at PORT, through the gateway.
// It sends "hello NAME", then "ping N" every EVERY passes (none when 0). The
// veto CONNECTION_LOST prints "lost N with M stored" and, with RECONNECT,
// connects again and sends "again NAME". The loop ends once WANT data lines
// were stored and WANT_LOST losses heard (or after LIMIT passes); then,
// with DISCONNECT, the disconnect; then what it heard and stored.
const std::string kClient = std::string(R"KV(
KV_ON()
KV_NEWSERVER(NAME, "Slave", "E" + NAME)
KV_SVSL("3")
)KV" + kVetoDefinitions + veto(kLost, "LO") +
                                        kMainCircuit +
                                        R"KV(losts := 0
passes := 0
)KV" + kGot + kDump + R"KV(ROUTINE("LO", {|| losts := losts + 1, ;
    PRINT("lost " + SHOW(losts) + " with " + SHOW(GOT(1)) + " stored"), ;
    IIF(RECONNECT, (KV_CCONNECT(), KV_CSD("again " + NAME)), NIL)})
ROUTINE("M", {|| passes := passes + 1, ;
    IIF(EVERY > 0, IIF(passes % EVERY == 0, KV_CSD("ping " + SHOW(passes)), NIL), NIL), SLEEPMS(2), ;
    IIF((losts >= WANT_LOST .AND. GOT(1) >= WANT) .OR. passes > LIMIT, KV_SHUTDOWN(), NIL)})
)KV" + veto_handler("LO") + R"KV(KV_NEWR("M()", "MAIN")
)KV" + kConnectionToTarget + R"KV(KV_CSD("hello " + NAME)
KV_FIREON()
IIF(DISCONNECT, KV_CDISCONNECT(), NIL)
PRINT("losts " + SHOW(losts) + " stored " + SHOW(GOT(1)))
DUMP(1)
)KV");

// A level-2 server RAW that asks the gateway itself to connect to PORT and
// to send "hello RAW", then sleeps without ever reading the table: alive,
// but no reader.
const std::string kSleeper = kGatewayRawClient + R"KV(KV_CSD("127.0.0.1")
KV_CSD(PORT)
KV_CSV("CONNECT")
KV_CSD("hello RAW")
KV_CSV("SENDDATA")
PRINT("sent")
SLEEPMS(60000)
)KV";

// A level-4 peer in Python that the gateway connects to for a client
// (argv: port, what, exchange table). It answers the handshake, prints the
// first line that arrives ("hello TEXT"), then:
//   quiet     waits, up to 15 s, for the gateway to close the connection
//             ("closed" or "open"), then sends 5,000 lines anyway
//   flood     sends 3,000 lines, then waits for the close in the same way
//   locked    takes the exchange table's lock ("locked"), sends "line 1" to
//             "line 50", keeps the lock 4 s ("unlocked"), then waits for
//             the close up to 30 s
//   silent    never answers the handshake; waits 30 s
const std::string kPeer = R"(
import socket, sys, time, fcntl, struct, os
port, what, table = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ls = socket.socket()
ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
ls.bind(('127.0.0.1', port))
ls.listen(8)
print('listening', flush=True)
s, _ = ls.accept()
f = s.makefile('rb')
if what == 'silent':
    time.sleep(30)
    sys.exit(0)
for _ in range(3): f.readline()
s.sendall(b'Connection Accepted\r\n')
print('hello', f.readline().strip().decode(), flush=True)
def wait_close(seconds):
    s.settimeout(seconds)
    try:
        while True:
            b = s.recv(4096)
            if not b:
                print('closed', flush=True)
                return
    except ConnectionResetError:
        print('closed', flush=True)
    except socket.timeout:
        print('open', flush=True)
def send_lines(n):
    try:
        for i in range(1, n + 1):
            s.sendall(b'x %d\r\n' % i)
    except OSError:
        pass
if what == 'quiet':
    wait_close(15)
    send_lines(5000)
elif what == 'flood':
    send_lines(3000)
    wait_close(15)
elif what == 'locked':
    fd = os.open(table, os.O_RDWR)
    F_OFD_SETLK = 37
    fcntl.fcntl(fd, F_OFD_SETLK, struct.pack('hh4xqqi4x', fcntl.F_WRLCK, 0, 1000000000, 0, 0))
    print('locked', flush=True)
    for i in range(1, 51):
        s.sendall(b'line %d\r\n' % i)
    time.sleep(4)
    os.close(fd)
    print('unlocked', flush=True)
    wait_close(30)
print('done', flush=True)
)";

class GatewayFaults : public kv::testing::ProcessScene {
  protected:
    void SetUp() override {
        ProcessScene::SetUp();
        write("VETOPATH.TXT", dir.string() + "\n");
    }
    static std::string quoted(const std::string& s) { return "\"" + s + "\""; }
    std::string table() const { return (dir / "KV2.DBF").string(); }

    BackgroundProcess& kvrun(const std::string& name, const std::string& script) {
        write(name + ".kv", script);
        return start({KVRUN_PATH, "--console", (dir / (name + ".con")).string(),
                      (dir / (name + ".kv")).string()},
                     name);
    }
    BackgroundProcess& gateway(const std::string& name = "tcpip") {
        BackgroundProcess& g =
            start({TCPIP_PATH, "--quiet", "--console", (dir / (name + ".con")).string()}, name);
        EXPECT_TRUE(wait_file(name + ".con", "TCPIP gateway on")) << file(name + ".con");
        return g;
    }
    // The server NAME; `run` names its files when one NAME runs twice.
    BackgroundProcess& server(const std::string& name, const std::string& port, int limit = 300,
                              std::string run = "") {
        if (run.empty()) run = name;
        BackgroundProcess& s =
            kvrun(run, "NAME := " + quoted(name) + "\nPORT := " + quoted(port) +
                           "\nLIMIT := " + std::to_string(limit) + "\n" + kServer);
        EXPECT_TRUE(wait_file(run + ".out", "bound\n")) << file(run + ".out");
        return s;
    }
    struct ClientWants {
        int stored = 0;
        int losses = 0;
        int every = 0;
        bool reconnect = false;
        bool disconnect = false;
        int limit = 15000;
    };
    BackgroundProcess& client(const std::string& name, const std::string& target,
                              const std::string& port, const ClientWants& w) {
        auto logical = [](bool b) { return std::string(b ? ".T." : ".F."); };
        return kvrun(name, "NAME := " + quoted(name) + "\nTARGET := " + quoted(target) +
                               "\nPORT := " + quoted(port) +
                               "\nWANT := " + std::to_string(w.stored) + "\nWANT_LOST := " +
                               std::to_string(w.losses) + "\nEVERY := " + std::to_string(w.every) +
                               "\nRECONNECT := " + logical(w.reconnect) +
                               "\nDISCONNECT := " + logical(w.disconnect) +
                               "\nLIMIT := " + std::to_string(w.limit) + "\n" + kClient);
    }
    BackgroundProcess& peer(const std::string& port, const std::string& what) {
        BackgroundProcess& p =
            start({kv::testing::kPython, "-c", kPeer, port, what, table()}, "peer");
        EXPECT_TRUE(wait_file("peer.out", "listening")) << file("peer.out");
        return p;
    }
    // The records of the exchange table, as dbfread reads them.
    std::vector<std::string> records() const { return kv::comm::testing::dbfread_records(table()); }
    int records_starting(const std::string& prefix) const {
        int n = 0;
        for (const std::string& r : records())
            if (r.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    // A record from the gateway to the client is in the table.
    bool gateway_wrote_to(const std::string& client, int times = 1) {
        return wait_file("KV2.DBF", "TCPIP" + std::string(45, ' ') + client, times);
    }
    std::string everything() const {
        return "\n--- gateway\n" + file("tcpip.con") + "--- peer\n" + file("peer.out");
    }
};

// The far side dies: the client hears CONNECTION_LOST; the pings it sends
// afterwards are answered the same way and stay unmarked, since nothing
// carried them.
TEST_F(GatewayFaults, AClientHearsThatItsPeerDiedAndWhatItSendsLaterIsNotMarkedSent) {
    const std::string port = std::to_string(kv::testing::free_port());
    BackgroundProcess& g = gateway();
    BackgroundProcess& s = server("S1", port);
    BackgroundProcess& c = client("C1", "S1", port, {.stored = 1, .losses = 2, .every = 25});
    ASSERT_TRUE(gateway_wrote_to("C1")) << everything();
    EXPECT_EQ(s.kill(), 128 + SIGKILL);
    EXPECT_EQ(c.finish(), 0) << c.output() << everything();
    EXPECT_EQ(c.output().rfind("lost 1 with ", 0), 0u) << c.output() << everything();
    EXPECT_NE(c.output().find("\nlost 2 with "), std::string::npos) << c.output();
    EXPECT_NE(file("tcpip.con").find("C1 ("), std::string::npos);
    EXPECT_NE(file("tcpip.con").find("connection to 127.0.0.1:" + port + " lost"),
              std::string::npos)
        << everything();
    // At least the command word that got the second notice was never sent.
    EXPECT_GE(records_starting("L|2|C1|TCPIP|SENDDATA|"), 1) << everything();
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << everything();
}

// A connect that is refused, or whose peer never answers the handshake:
// the client hears CONNECTION_LOST instead of waiting for ever.
TEST_F(GatewayFaults, AFailedConnectIsToldToTheClient) {
    for (const bool answers_nothing : {false, true}) {
        SCOPED_TRACE(answers_nothing ? "peer that never answers" : "port refused");
        const std::string port = std::to_string(kv::testing::free_port());
        BackgroundProcess& g = gateway();
        if (answers_nothing) peer(port, "silent");
        BackgroundProcess& c = client("C1", "S1", port, {.losses = 1});
        EXPECT_EQ(c.finish(), 0) << c.output() << everything();
        EXPECT_EQ(c.output(), "lost 1 with 0 stored\nlosts 1 stored 0\n") << everything();
        EXPECT_NE(file("tcpip.con").find("no connection to 127.0.0.1:" + port), std::string::npos)
            << everything();
        g.signal(SIGTERM);
        EXPECT_EQ(g.finish(), 0) << everything();
        // The next case starts from empty tables.
        procs.clear();
        std::filesystem::remove(dir / "KV1.DBF");
        std::filesystem::remove(dir / "KV2.DBF");
    }
}

// Requests written while no gateway ran are served by the one that starts;
// the client's connect said on its console that no gateway was there.
TEST_F(GatewayFaults, AGatewayThatStartsServesTheRequestsWaitingForIt) {
    const std::string port = std::to_string(kv::testing::free_port());
    BackgroundProcess& s = server("S1", port);
    BackgroundProcess& c = client("C1", "S1", port, {.stored = 1});
    ASSERT_TRUE(wait_file("KV2.DBF", "SENDDATA")) << file("C1.con");
    EXPECT_NE(file("C1.con").find("No Connection To TCPIP"), std::string::npos) << file("C1.con");
    BackgroundProcess& g = gateway();
    EXPECT_EQ(c.finish(), 0) << c.output() << everything();
    EXPECT_EQ(c.output(), "losts 0 stored 1\nstored echo S1\n") << everything();
    EXPECT_NE(s.output().find("request C1"), std::string::npos) << s.output();
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << everything();
}

// The gateway is killed and started again: the new one tells the client of
// the old one's connection that it is gone, the client connects again by
// script, and the exchange goes on.
TEST_F(GatewayFaults, ARestartedGatewayTellsTheClientsOfTheOldOne) {
    const std::string port = std::to_string(kv::testing::free_port());
    BackgroundProcess& s = server("S1", port);
    BackgroundProcess& g1 = gateway("old");
    BackgroundProcess& c = client("C1", "S1", port, {.stored = 2, .losses = 1, .reconnect = true});
    ASSERT_TRUE(gateway_wrote_to("C1")) << file("old.con") << file("C1.con");
    EXPECT_EQ(g1.kill(), 128 + SIGKILL);
    BackgroundProcess& g2 = gateway("new");
    EXPECT_EQ(c.finish(), 0) << c.output() << file("old.con") << file("new.con");
    EXPECT_EQ(c.output(),
              "lost 1 with 1 stored\nlosts 1 stored 2\nstored echo S1\nstored echo S1\n")
        << file("new.con");
    EXPECT_NE(file("new.con").find("C1 ("), std::string::npos) << file("new.con");
    EXPECT_EQ(count_of(s.output(), "request C1"), 2) << s.output();
    g2.signal(SIGTERM);
    EXPECT_EQ(g2.finish(), 0) << file("new.con");
}

// A client killed without a close: the gateway closes its TCP connection
// within a few seconds, and what the far side sends afterwards is written
// for nobody.
TEST_F(GatewayFaults, AKilledClientIsLetGoAndNothingMoreIsWrittenForIt) {
    const std::string port = std::to_string(kv::testing::free_port());
    BackgroundProcess& g = gateway();
    BackgroundProcess& p = peer(port, "quiet");
    BackgroundProcess& c = client("C1", "S1", port, {.losses = 1});
    ASSERT_TRUE(wait_file("peer.out", "hello hello C1")) << everything();
    EXPECT_EQ(c.kill(), 128 + SIGKILL);
    EXPECT_TRUE(wait_file("peer.out", "closed\n")) << everything();
    EXPECT_EQ(p.finish(), 0) << everything();
    EXPECT_NE(file("tcpip.con").find("C1 ("), std::string::npos);
    EXPECT_NE(file("tcpip.con").find("has ended"), std::string::npos) << everything();
    EXPECT_EQ(records_starting("L|3|TCPIP|C1|x "), 0) << everything();
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << everything();
}

// A client that is alive but never reads: once the records waiting for it
// reach the gateway's bound, its connection is let go with a console line,
// and it is told so, as any client whose connection ends.
TEST_F(GatewayFaults, AClientThatDoesNotReadIsLetGoAtTheBound) {
    const std::string port = std::to_string(kv::testing::free_port());
    BackgroundProcess& g = gateway();
    BackgroundProcess& p = peer(port, "flood");
    BackgroundProcess& raw = kvrun(
        "RAW", "DIR := " + quoted(dir.string()) + "\nPORT := " + quoted(port) + "\n" + kSleeper);
    EXPECT_TRUE(wait_file("peer.out", "closed\n", 1, std::chrono::seconds(40))) << everything();
    EXPECT_EQ(p.finish(), 0) << everything();
    EXPECT_NE(file("tcpip.con").find("does not read"), std::string::npos) << everything();
    const int written = records_starting("L|3|TCPIP|RAW|x ");
    EXPECT_GE(written, 1) << everything();
    EXPECT_LE(written, 1000) << everything();
    EXPECT_TRUE(wait_file("KV2.DBF", kLost)) << everything();
    EXPECT_EQ(records_starting("L|2|TCPIP|RAW|" + kLost + "|"), 1) << everything();
    EXPECT_EQ(records_starting("D|1|RAW|"), 1) << "its connection is over" << everything();
    EXPECT_TRUE(raw.running()) << "alive all along";
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << everything();
}

// Another process holds the exchange table's lock for 4 s while 50 lines
// arrive for the client: every line reaches the client, in order.
TEST_F(GatewayFaults, ARefusedTableLockDropsNoLine) {
    const std::string port = std::to_string(kv::testing::free_port());
    BackgroundProcess& g = gateway();
    BackgroundProcess& p = peer(port, "locked");
    BackgroundProcess& c = client("C1", "S1", port, {.stored = 50});
    EXPECT_EQ(c.finish(std::chrono::seconds(60)), 0) << c.output() << everything();
    std::string expected = "losts 0 stored 50\n";
    for (int i = 1; i <= 50; ++i) expected += "stored line " + std::to_string(i) + "\n";
    EXPECT_EQ(c.output(), expected) << everything();
    EXPECT_NE(file("peer.out").find("unlocked"), std::string::npos) << everything();
    EXPECT_EQ(count_of(file("tcpip.con"), "Lock Process Failed"), 1) << everything();
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << everything();
    p.kill();
}

// One gateway a directory: a second one, which would take the first one's
// connections for an earlier gateway's, does not start while the first
// runs; once the first has ended, one starts again.
TEST_F(GatewayFaults, ASecondGatewayDoesNotStartWhileTheFirstRuns) {
    BackgroundProcess& first = gateway();
    BackgroundProcess& second =
        start({TCPIP_PATH, "--console", (dir / "second.con").string()}, "second");
    EXPECT_EQ(second.finish(), 1) << file("second.con");
    EXPECT_NE(file("second.con").find("another gateway serves"), std::string::npos)
        << file("second.con");
    first.signal(SIGTERM);
    EXPECT_EQ(first.finish(), 0) << file("tcpip.con");
    BackgroundProcess& third = gateway("third");
    third.signal(SIGTERM);
    EXPECT_EQ(third.finish(), 0) << file("third.con");
}

// A close marks the close record and the connection's request deleted.
TEST_F(GatewayFaults, ACloseMarksTheRequestAndTheCloseRecordDeleted) {
    const std::string port = std::to_string(kv::testing::free_port());
    BackgroundProcess& g = gateway();
    server("S1", port);
    BackgroundProcess& c = client("C1", "S1", port, {.stored = 1, .disconnect = true});
    EXPECT_EQ(c.finish(), 0) << c.output() << everything();
    ASSERT_TRUE(wait_file("tcpip.con", ") closed")) << everything();
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << everything();
    EXPECT_EQ(records_starting("D|1|C1|Slave|EC1|TCPIP|TRUE"), 1) << everything();
    EXPECT_EQ(records_starting("L|1|C1|"), 0) << everything();
    EXPECT_EQ(records_starting("D|4|C1|TCPIP|"), 1) << everything();
}

// The example script that connects again when it hears CONNECTION_LOST:
// its server is killed, comes back on the same port, and is connected to
// again.
TEST_F(GatewayFaults, TheReconnectExampleConnectsAgainWhenItsServerIsBack) {
    const std::string port = std::to_string(kv::testing::free_port());
    BackgroundProcess& g = gateway();
    BackgroundProcess& first = server("Echo", port, 3000, "Echo1");
    BackgroundProcess& example = start({KVRUN_PATH, "--console", (dir / "example.con").string(),
                                        EXAMPLES_DIR "/level3_reconnect.kv"},
                                       "example", {{"KV_PORT", port}});
    ASSERT_TRUE(wait_file("Echo1.out", "request Watcher")) << file("example.out") << everything();
    EXPECT_EQ(first.kill(), 128 + SIGKILL);
    ASSERT_TRUE(wait_file("example.out", "connection lost: connecting again"))
        << file("example.out") << everything();
    server("Echo", port, 3000, "Echo2");
    EXPECT_TRUE(wait_file("Echo2.out", "request Watcher")) << file("example.out") << everything();
    EXPECT_EQ(example.kill(), 128 + SIGKILL);
    g.signal(SIGTERM);
    EXPECT_EQ(g.finish(), 0) << everything();
}

}  // namespace
