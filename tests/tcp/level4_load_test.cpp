// Level 4 under load: a kvrun server and a thousand clients that connect at
// once, each sending its three identity lines only when its handshake's
// turn has come, long after its accept. Every one is known by its name, none
// is taken as anonymous and no identity line becomes data; the listening
// socket's backlog is the system's largest. The server is a real kvrun
// process, the clients one Python process; both are ended by their ids.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/loopback.hpp"
#include "tests/support/process_scene.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/script_parts.hpp"

namespace {

using namespace kv::testing::script;
using kv::testing::BackgroundProcess;

constexpr int kClients = 1000;

// The server S1 at PORT: counts the requests, the anonymous ones among them
// (an empty name) and the data lines; ends once N requests and N data lines
// came (or after LIMIT passes) and prints the three counts.
const std::string kServer = R"KV(KV_ON()
KV_NEWSERVER("S1", "Slave", "000")
KV_SVSL("4")
)KV" + receiving_part() + "KV_FLAG := 0\n" +
                            kMainCircuit +
                            R"KV(KV_SICH("IN")
KV_DSAP("S1", "127.0.0.1", PORT)
requests := 0
anonymous := 0
datas := 0
passes := 0
ROUTINE("H", {|k| k := KV_SERVERS[KV_AS][25], ;
    IIF(k == 1, (requests := requests + 1, IIF(EMPTY(T_SERVERNAME), anonymous := anonymous + 1, NIL), KV_ACCCON()), ;
    IIF(k == 2, datas := datas + 1, NIL))})
ROUTINE("M", {|| passes := passes + 1, IIF((requests >= N .AND. datas >= N) .OR. passes > LIMIT, KV_SHUTDOWN(), NIL)})
KV_NEWR("M()", "MAIN")
KV_STARTBIND()
PRINT("bound")
KV_FIREON()
PRINT("requests", requests, "anonymous", anonymous, "data", datas)
)KV";

// The clients (argv: port, count): all connect first; then each sends its
// handshake once the one before it was answered (every twentieth 20 ms
// later still), so that its lines arrive just after its turn began, long
// after its accept; it reads its answer,
// and once all are answered each sends one data line; then they wait for
// the server to close them. The first connection heads the queue and its
// turn starts as soon as the server takes it over: it sends its lines a
// byte at a time while the others connect, every byte well within the
// server's wait for the next one, however long the connects take on a
// loaded machine.
const std::string kClientScript = R"PY(
import resource, socket, sys, time
port, n = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
def handshake(i): return b'C%d\r\nSlave\r\n%d\r\n' % (i, i)
first, trickled, last_byte = handshake(0), 0, 0.0
def trickle():
    global trickled, last_byte
    if trickled < len(first) - 1 and time.monotonic() - last_byte >= 0.03:
        socks[0].sendall(first[trickled:trickled + 1])
        trickled += 1
        last_byte = time.monotonic()
socks = []
for i in range(n):
    socks.append(socket.create_connection(('127.0.0.1', port), timeout=30))
    trickle()
socks[0].sendall(first[trickled:])
end = time.monotonic() + 90
# The first line the server sent on a connection (empty when it closed).
def answer(s):
    got = b''
    s.settimeout(max(0.001, end - time.monotonic()))
    try:
        while b'\r\n' not in got:
            b = s.recv(4096)
            if not b: break
            got += b
    except OSError:
        pass
    return got.split(b'\r\n')[0]
answers = []
for i in range(n):
    answers.append(answer(socks[i]))
    if i + 1 < n:
        if (i + 1) % 20 == 0: time.sleep(0.02)
        socks[i + 1].sendall(handshake(i + 1))
accepted = sum(1 for a in answers if a == b'Connection Accepted')
print('answered', sum(1 for a in answers if a), 'accepted', accepted, flush=True)
for i, s in enumerate(socks):
    s.sendall(b'data %d\r\n' % i)
for s in socks:
    s.settimeout(max(1, end - time.monotonic()))
    try:
        while s.recv(4096): pass
    except OSError:
        pass
print('closed', flush=True)
)PY";

class Level4Load : public kv::testing::ProcessScene {};

TEST_F(Level4Load, AThousandClientsAtOnceAreEachKnownByNameAndNoIdentityBecomesData) {
    // The server and the clients each need a descriptor a connection.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < kClients + 200)
        GTEST_SKIP() << "a process may open only " << files.rlim_max << " files here, " << kClients
                     << " connections need more";
    const std::string port = std::to_string(kv::testing::free_port());
    write("server.kv", "PORT := \"" + port + "\"\nN := " + std::to_string(kClients) +
                           "\nLIMIT := 200000\n" + kServer);
    // As many descriptors as the system lets the server have: a thousand
    // connections need more than the usual 1,024 soft limit leaves.
    BackgroundProcess& server =
        start({"/bin/sh", "-c", "ulimit -n $(ulimit -Hn); exec \"$0\" \"$@\"", KVRUN_PATH,
               "--console", (dir / "server.con").string(), (dir / "server.kv").string()},
              "server");
    ASSERT_TRUE(wait_file("server.out", "bound\n")) << file("server.out");

    // The listening socket's backlog, as the kernel shows it (Send-Q).
    if (std::filesystem::exists("/usr/bin/ss")) {
        const auto ss = kv::testing::run_process({"/usr/bin/ss", "-Hltn", "sport = :" + port});
        std::istringstream row(ss.out);
        std::string state, recv_q, send_q;
        row >> state >> recv_q >> send_q;
        std::FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r");
        int somaxconn = 0;
        ASSERT_TRUE(f);
        ASSERT_EQ(std::fscanf(f, "%d", &somaxconn), 1);
        std::fclose(f);
        EXPECT_EQ(send_q, std::to_string(somaxconn)) << ss.out;
    }

    BackgroundProcess& clients = start(
        {kv::testing::kPython, "-c", kClientScript, port, std::to_string(kClients)}, "clients");
    EXPECT_EQ(server.finish(std::chrono::seconds(150)), 0) << file("server.out");
    EXPECT_EQ(file("server.out"), "bound\nrequests " + std::to_string(kClients) +
                                      " anonymous 0 data " + std::to_string(kClients) + "\n");
    EXPECT_EQ(clients.finish(std::chrono::seconds(60)), 0) << file("clients.out");
    EXPECT_EQ(file("clients.out"), "answered " + std::to_string(kClients) + " accepted " +
                                       std::to_string(kClients) + "\nclosed\n");
}

}  // namespace
