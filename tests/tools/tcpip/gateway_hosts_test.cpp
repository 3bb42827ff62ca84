// The gateway chain across three hosts: three network namespaces made by
// the test (and removed by it), joined by veth pairs to a bridge that lives
// in a fourth, so that nothing outside the test's own namespaces is touched
// and only their addresses are used. A level-4 server S1 in A, tcpip and a
// level-3 client C3 in B, a level-4 client C4 in C. The link of A is cut
// twice: a short cut the connections carry over without losing a line, and
// a long one past the TCP layer's bound, which every side notices and after
// which the clients connect again by script. Needs root; skipped without.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_scene.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/script_parts.hpp"

namespace {

using namespace kv::testing::script;
using kv::testing::BackgroundProcess;
using kv::testing::count_of;

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kServerAddress = "10.231.0.1";
constexpr const char* kPort = "7311";

// The server S1: answers every data line with "echo " + the line, to every
// client (multi-send), the veto PING with PONG, sends the veto TICK every
// five passes so that its connections are never idle, prints "got LINE"
// for each line and "request NAME" for each handshake; ends after two QUIT
// vetoes.
const std::string kServer = R"KV(KV_ON()
KV_NEWSERVER("S1", "Slave", "000")
KV_SVSL("4")
)KV" + kVetoDefinitions + veto("RECV", "H") +
                            veto("PING", "P") + veto("QUIT", "Q") + kInputChannel +
                            "KV_FLAG := 0\n" + kMainCircuit +
                            R"KV(KV_SICH("IN")
KV_DSAP("S1", "10.231.0.1", PORT)
quits := 0
passes := 0
seen := 0
ROUTINE("H", {|k| k := KV_SERVERS[KV_AS][25], IIF(k == 1, (PRINT("request " + T_SERVERNAME), KV_ACCCON()), NIL)})
ROUTINE("P", {|| KV_CSV("PONG")})
ROUTINE("Q", {|| quits := quits + 1})
ROUTINE("ECHO", {|| IIF(LEN(KV_VARS) > seen, (seen := seen + 1, ;
    IIF(KV_VARS[seen][7] == "DATA_BLOCK", (PRINT("got " + KV_VARS[seen][8]), KV_CSD("echo " + KV_VARS[seen][8])), NIL), ;
    ECHO()), NIL)})
ROUTINE("M", {|| passes := passes + 1, ECHO(), IIF(passes % 5 == 0, KV_CSV("TICK"), NIL), ;
    IIF(quits >= 2 .OR. passes > 20000, KV_SHUTDOWN(), NIL)})
KV_NEWR("H()", "Circuits\V\B\H")
KV_NEWR("P()", "Circuits\V\B\P")
KV_NEWR("Q()", "Circuits\V\B\Q")
KV_NEWR("M()", "MAIN")
KV_STARTBIND()
KV_VSL4VSL4_MULTISENDON()
PRINT("bound")
KV_FIREON()
PRINT("served", quits)
)KV";

// What both clients share: the vetoes PONG and TICK, a ping "NAME ping N"
// every five passes, the connection CON to S1 at its address, and at the
// end the QUIT veto, the counts and the stored lines. `after` counts the
// lines stored since the client last connected again; the loop ends three
// lines after a new connection, or after LIMIT passes.
std::string client(const std::string& level, const std::string& own_vetoes,
                   const std::string& on_pass, const std::string& handlers) {
    return R"KV(KV_ON()
KV_NEWSERVER(NAME, "Slave", "00" + NAME)
KV_SVSL(")KV" +
           level + "\")\n" + kVetoDefinitions + veto("PONG", "PO") + veto("TICK", "TI") +
           own_vetoes + "KV_FLAG := 0\nKV_FLAG3 := 0\n" + kMainCircuit + kGot + kDump +
           R"KV(pongs := 0
pings := 0
passes := 0
quiet := 0
again := 0
base := 0
ROUTINE("PO", {|| pongs := pongs + 1})
ROUTINE("TI", {|| quiet := 0})
)KV" + handlers +
           R"KV(ROUTINE("M", {|| passes := passes + 1, quiet := quiet + 1, SLEEPMS(20), ;
    IIF(passes % 5 == 0, (pings := pings + 1, KV_CSD(NAME + " ping " + SHOW(pings))), NIL), )KV" +
           on_pass + R"KV(, ;
    IIF((again > 0 .AND. GOT(1) - base >= 3) .OR. passes > LIMIT, KV_SHUTDOWN(), NIL)})
KV_NEWR("PO()", "Circuits\V\B\PO")
KV_NEWR("TI()", "Circuits\V\B\TI")
KV_NEWR("M()", "MAIN")
)KV" + connection("CON", {{"IN", 1}, {"A", 5}, {"B", 6}, {"C", 7}, {"D", 8}}, "\"S1\"") +
           R"KV(KV_FLAG := 0
KV_FLAG3 := 0
KV_DSAP("S1", "10.231.0.1", PORT)
KV_SCC("A", "B", "C", "D")
KV_CCONNECT()
KV_CSV("PING")
KV_FIREON()
KV_CSV("QUIT")
PRINT("pongs", pongs > 0, "again", again > 0)
DUMP(1)
)KV";
}

// C3, through the gateway: CONNECTION_LOST prints "lost N", waits a second
// and connects again.
const std::string kLevel3Client = client("3", veto("CONNECTION_LOST", "LO"), "NIL",
                                         R"KV(losts := 0
ROUTINE("LO", {|| losts := losts + 1, PRINT("lost " + SHOW(losts)), SLEEPMS(1000), ;
    again := again + 1, base := GOT(1), KV_CCONNECT()})
KV_NEWR("LO()", "Circuits\V\B\LO")
)KV");

// C4, at level 4: its lines (kept by the receiving veto) and the ticks show
// that the connection lives; after SILENCE passes with none (longer than the
// layer's bound) it connects again, every 30 passes until lines come.
const std::string kLevel4Client =
    client("4", veto("RECV", "H") + kInputChannel,
           "IIF(quiet > SILENCE .AND. passes % 30 == 0, (again := again + 1, base := GOT(1), "
           "PRINT(\"connect again\"), KV_CCONNECT()), NIL)",
           R"KV(ROUTINE("H", {|| IIF(KV_SERVERS[KV_AS][25] == 2, quiet := 0, NIL)})
KV_NEWR("H()", "Circuits\V\B\H")
KV_SICH("IN")
)KV");

class GatewayAcrossHosts : public kv::testing::ProcessScene {
  protected:
    void SetUp() override {
        if (::geteuid() != 0 || !std::filesystem::exists(kIp))
            GTEST_SKIP() << "needs root and " << kIp
                         << " to make the network namespaces of the three hosts";
        ProcessScene::SetUp();
        remove_namespaces_of_ended_runs();
        const std::string tag = "kvf" + std::to_string(::getpid());
        for (const char* n : {"a", "b", "c", "br"}) names.push_back(tag + n);
        // Root alone may not be enough (a container without the rights to
        // make namespaces, a kernel without bridges or veth pairs): skipped
        // then, with what the system said.
        const auto first = kv::testing::run_process({kIp, "netns", "add", names[0]}, "", "", 30);
        if (first.status != 0) GTEST_SKIP() << "cannot make network namespaces here: " << first.err;
        made = true;
        for (std::size_t i = 1; i < names.size(); ++i) ASSERT_TRUE(ip({"netns", "add", names[i]}));
        const std::string& bridge_ns = names[3];
        const auto bridge = kv::testing::run_process(
            {kIp, "-n", bridge_ns, "link", "add", "br0", "type", "bridge"}, "", "", 30);
        if (bridge.status != 0) GTEST_SKIP() << "cannot make a bridge here: " << bridge.err;
        const auto pair = kv::testing::run_process(
            {kIp, "-n", bridge_ns, "link", "add", "vtest", "type", "veth", "peer", "name", "vpeer"},
            "", "", 30);
        if (pair.status != 0) GTEST_SKIP() << "cannot make veth pairs here: " << pair.err;
        ASSERT_TRUE(ip({"-n", bridge_ns, "link", "del", "vtest"}));
        ASSERT_TRUE(ip({"-n", bridge_ns, "link", "set", "br0", "up"}));
        for (int i = 0; i < 3; ++i) {
            const std::string host = names[static_cast<std::size_t>(i)];
            const std::string port = "p" + std::to_string(i);
            ASSERT_TRUE(ip({"-n", bridge_ns, "link", "add", port, "type", "veth", "peer", "name",
                            "eth0", "netns", host}));
            ASSERT_TRUE(ip({"-n", bridge_ns, "link", "set", port, "master", "br0"}));
            ASSERT_TRUE(ip({"-n", bridge_ns, "link", "set", port, "up"}));
            ASSERT_TRUE(ip({"-n", host, "addr", "add", "10.231.0." + std::to_string(i + 1) + "/24",
                            "dev", "eth0"}));
            ASSERT_TRUE(ip({"-n", host, "link", "set", "eth0", "up"}));
            ASSERT_TRUE(ip({"-n", host, "link", "set", "lo", "up"}));
        }
        write("VETOPATH.TXT", dir.string() + "\n");
    }
    void TearDown() override {
        procs.clear();  // every process ended by its id first
        if (made)
            for (const std::string& n : names) ip({"netns", "del", n});
        if (!dir.empty()) ProcessScene::TearDown();
    }
    // A run killed from outside (a test runner's time-out) cannot remove its
    // namespaces: those named for a process that no longer exists go now.
    // Only this test's own names (kvf + a process id + a host letter).
    void remove_namespaces_of_ended_runs() {
        const auto listed = kv::testing::run_process({kIp, "netns", "list"}, "", "", 30);
        std::istringstream lines(listed.out);
        const std::regex ours("kvf([0-9]+)(a|b|c|br)");
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            const std::string name = line.substr(0, line.find(' '));
            if (!std::regex_match(name, m, ours)) continue;
            const pid_t owner = static_cast<pid_t>(std::stol(m[1]));
            if (::kill(owner, 0) != 0 && errno == ESRCH) ip({"netns", "del", name});
        }
    }
    bool ip(const std::vector<std::string>& args) {
        std::vector<std::string> argv{kIp};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = kv::testing::run_process(argv, "", "", 30);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0;
    }
    // The link between host A and the bridge, down or up.
    void cut(bool down) { ip({"-n", names[3], "link", "set", "p0", down ? "down" : "up"}); }
    BackgroundProcess& in(int host, const std::vector<std::string>& args, const std::string& name) {
        std::vector<std::string> argv{kIp, "netns", "exec", names[static_cast<std::size_t>(host)]};
        argv.insert(argv.end(), args.begin(), args.end());
        return start(argv, name);
    }
    BackgroundProcess& kvrun(int host, const std::string& name, const std::string& script) {
        write(name + ".kv", script);
        return in(host,
                  {KVRUN_PATH, "--console", (dir / (name + ".con")).string(),
                   (dir / (name + ".kv")).string()},
                  name);
    }
    // The numbers N of the lines "got NAME ping N" the server printed, in order.
    std::vector<int> pings_got(const std::string& who) {
        std::vector<int> n;
        const std::regex line("got " + who + " ping ([0-9]+)");
        const std::string out = file("S1.out");
        for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
            n.push_back(std::stoi((*it)[1]));
        return n;
    }
    // The numbers N of "stored echo NAME ping N" in a client's output, in order.
    std::vector<int> echoes_stored(const std::string& who) {
        std::vector<int> n;
        const std::regex line("stored echo " + who + " ping ([0-9]+)");
        const std::string out = file(who + ".out");
        for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
            n.push_back(std::stoi((*it)[1]));
        return n;
    }
    // Waits until the server got ping `n` of the client.
    bool got_ping(const std::string& who, int n, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto got = pings_got(who);
            if (!got.empty() && got.back() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The number N of the last " Send Data :NAME ping N" in a console.
    int last_sent(const std::string& console, const std::string& who) {
        const std::regex line(" Send Data :" + who + " ping ([0-9]+)");
        const std::string text = file(console);
        int last = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
            last = std::stoi((*it)[1]);
        return last;
    }
    int nonzero_errors(const std::string& console) {
        const std::string text = file(console);
        return count_of(text, " Error Code : 110") + count_of(text, " Error Code : 107") +
               count_of(text, " Error Code : 32");
    }
    std::string everything() {
        return "\n--- S1\n" + file("S1.out") + "--- C3\n" + file("C3.out") + "--- C4\n" +
               file("C4.out") + "--- tcpip\n" + file("tcpip.con");
    }

    std::vector<std::string> names;
    bool made = false;
};

TEST_F(GatewayAcrossHosts, ShortCutsAreCarriedOverAndLongOnesNoticedByEverySide) {
    const std::string vars = std::string("PORT := \"") + kPort + "\"\nLIMIT := 6000\n";
    BackgroundProcess& s1 = kvrun(0, "S1", vars + kServer);
    ASSERT_TRUE(wait_file("S1.out", "bound\n")) << file("S1.out");
    BackgroundProcess& gateway =
        in(1, {TCPIP_PATH, "--console", (dir / "tcpip.con").string()}, "tcpip");
    ASSERT_TRUE(wait_file("tcpip.con", "TCPIP gateway on")) << file("tcpip.con");
    BackgroundProcess& c3 = kvrun(1, "C3", "NAME := \"C3\"\n" + vars + kLevel3Client);
    // SILENCE: about 40 s of passes without a line (a pass takes about 120 ms
    // then), past the layer's 30 s and well past a short cut's 15 s.
    BackgroundProcess& c4 =
        kvrun(2, "C4", "NAME := \"C4\"\nSILENCE := 330\n" + vars + kLevel4Client);

    // Data and vetoes both ways, across the bridge.
    ASSERT_TRUE(wait_file("S1.out", "request C3")) << everything();
    ASSERT_TRUE(wait_file("S1.out", "request C4")) << everything();
    ASSERT_TRUE(got_ping("C3", 3, std::chrono::seconds(30))) << everything();
    ASSERT_TRUE(got_ping("C4", 3, std::chrono::seconds(30))) << everything();

    // A short cut: nobody notices, and every line sent meanwhile arrives.
    cut(true);
    const int c3_before = pings_got("C3").back(), c4_before = pings_got("C4").back();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // The last line each client sent during the cut, from the trace of the
    // connection that carries it (the gateway's for C3, C4's own).
    const int c3_sent = last_sent("tcpip.con", "C3"), c4_sent = last_sent("C4.con", "C4");
    cut(false);
    EXPECT_GT(c3_sent, c3_before) << everything();
    EXPECT_GT(c4_sent, c4_before) << everything();
    // Lines sent after the heal arrive (about 9 s after it: the kernel's
    // back-off), with every one sent during the cut before them.
    ASSERT_TRUE(got_ping("C3", c3_sent + 1, std::chrono::seconds(60))) << everything();
    ASSERT_TRUE(got_ping("C4", c4_sent + 1, std::chrono::seconds(60))) << everything();
    for (const std::string who : {"C3", "C4"}) {
        const std::vector<int> got = pings_got(who);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], static_cast<int>(i) + 1) << who << " lost or repeated a line";
    }
    EXPECT_EQ(count_of(file("C3.out"), "lost"), 0) << everything();
    EXPECT_EQ(count_of(file("tcpip.con"), " lost ("), 0) << everything();
    EXPECT_EQ(count_of(file("C4.out"), "connect again"), 0) << everything();
    const int c3_carried = pings_got("C3").back(), c4_carried = pings_got("C4").back();
    // Their echoes are back across the cut link too (the traces of the
    // connections that carry them) before the link goes again.
    EXPECT_TRUE(wait_file("tcpip.con", "Data : echo C3 ping " + std::to_string(c3_carried) + "\n",
                          1, std::chrono::seconds(60)))
        << everything();
    EXPECT_TRUE(wait_file("C4.con", "Data : echo C4 ping " + std::to_string(c4_carried) + "\n", 1,
                          std::chrono::seconds(60)))
        << everything();

    // A long cut: it lasts until every side has noticed (within the layer's
    // bound of 30 s; a minute is allowed here for a loaded machine).
    const int s1_errors = nonzero_errors("S1.con"), c4_errors = nonzero_errors("C4.con");
    cut(true);
    ASSERT_TRUE(wait_file("tcpip.con", "lost (Connection timed out)", 1, std::chrono::seconds(60)))
        << everything();
    EXPECT_TRUE(wait_file("C3.out", "lost 1", 1, std::chrono::seconds(10))) << everything();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((nonzero_errors("S1.con") == s1_errors || nonzero_errors("C4.con") == c4_errors) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(nonzero_errors("S1.con"), s1_errors) << "the server's sends fail" << everything();
    EXPECT_GT(nonzero_errors("C4.con"), c4_errors)
        << "the level-4 client's sends fail" << everything();
    cut(false);

    // Both clients connect again by script, and the exchange goes on.
    ASSERT_TRUE(wait_file("S1.out", "request C3", 2, std::chrono::seconds(60))) << everything();
    ASSERT_TRUE(wait_file("S1.out", "request C4", 2, std::chrono::seconds(90))) << everything();
    EXPECT_EQ(c3.finish(std::chrono::seconds(60)), 0) << everything();
    EXPECT_EQ(c4.finish(std::chrono::seconds(60)), 0) << everything();
    EXPECT_EQ(s1.finish(std::chrono::seconds(30)), 0) << everything();
    EXPECT_NE(file("C3.out").find("pongs .T. again .T."), std::string::npos) << everything();
    EXPECT_NE(file("C4.out").find("pongs .T. again .T."), std::string::npos) << everything();
    // What the server echoed reached the clients too, none lost in the short
    // cut: every echo up to the last line carried over it, in order.
    for (const auto& [who, carried] : {std::pair<std::string, int>{"C3", c3_carried},
                                       std::pair<std::string, int>{"C4", c4_carried}}) {
        const std::vector<int> echoes = echoes_stored(who);
        ASSERT_GE(echoes.size(), static_cast<std::size_t>(carried)) << who << everything();
        for (int i = 0; i < carried; ++i)
            EXPECT_EQ(echoes[static_cast<std::size_t>(i)], i + 1) << who;
    }
    gateway.signal(SIGTERM);
    EXPECT_EQ(gateway.finish(), 0) << everything();
}

}  // namespace
