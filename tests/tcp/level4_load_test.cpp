// Level 4 under load: a kvrun server and a thousand clients that connect at
// once, each sending its three identity lines a little after its connect.
// Every one is known by its name, none is taken as anonymous and no
// identity line becomes data; the listening socket's backlog is the
// system's largest. The server is a real kvrun process, the clients one
// Python process; both are ended by their ids.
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

// The clients (argv: port, count): all connect first, then each sends its
// handshake 50 ms after its own connect, reads its answer, and sends one
// data line; then they wait for the server to close them.
const std::string kClientScript = R"PY(
import resource, select, socket, sys, time
port, n = int(sys.argv[1]), int(sys.argv[2])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
socks, at = [], []
for i in range(n):
    s = socket.create_connection(('127.0.0.1', port), timeout=30)
    socks.append(s)
    at.append(time.monotonic())
for i, s in enumerate(socks):
    wait = at[i] + 0.05 - time.monotonic()
    if wait > 0: time.sleep(wait)
    s.sendall(b'C%d\r\nSlave\r\n%d\r\n' % (i, i))
answers = {}
end = time.monotonic() + 90
poller = select.poll()
for s in socks: poller.register(s, select.POLLIN)
by_fd = {s.fileno(): s for s in socks}
bufs = {s.fileno(): b'' for s in socks}
while len(answers) < n and time.monotonic() < end:
    for fd, ev in poller.poll(1000):
        b = by_fd[fd].recv(4096)
        bufs[fd] += b
        if b'\r\n' in bufs[fd] or not b:
            answers[fd] = bufs[fd].split(b'\r\n')[0]
            poller.unregister(fd)
accepted = sum(1 for a in answers.values() if a == b'Connection Accepted')
print('answered', len(answers), 'accepted', accepted, flush=True)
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
