// The TCP layer object over loopback: instances in this process talking to
// each other, and peers this project did not write (a Python client or
// server from the standard library) checking the bytes on the wire and
// misbehaving on purpose. Every socket is on 127.0.0.1, on a free port.
#include "kvlib/tcp/layer.hpp"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvlib/core/console.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/run_process.hpp"

namespace {

using kv::testing::free_port;
using kv::testing::kPyPrelude;
using kv::testing::kPython;

using kv::tcp::Handle;
using kv::tcp::Identity;
using kv::tcp::Layer;
using namespace std::chrono_literals;

// Records what arrives; its request handler gives the verdict it is told to,
// and its data handler may answer.
struct Recorder : kv::tcp::Sink {
    Layer* layer = nullptr;
    bool refuse = false;
    std::vector<Identity> requests;
    std::vector<std::string> lines, vetoes;
    std::function<void(std::string_view)> on_data;
    void connection_request(const Identity& peer) override {
        requests.push_back(peer);
        if (refuse) layer->refuse_connection();
    }
    void data(std::string_view line) override {
        lines.emplace_back(line);
        if (on_data) on_data(line);
    }
    void veto(std::string_view name) override { vetoes.emplace_back(name); }
};

struct Node {
    explicit Node(Identity id)
        : identity(std::move(id)),
          layer(
              sink, [this] { return identity; }, [this] { return &console; }) {
        sink.layer = &layer;
    }
    Identity identity;
    kv::core::CapturingConsole console;
    Recorder sink;
    Layer layer;
    bool said(const std::string& line) const {
        return console.transcript().find(line + "\n") != std::string::npos;
    }
};

// Passes of every node, one shared wait each, until `done` or the limit (one
// a slow, loaded machine meets: a condition that comes true returns at once).
bool run_until(std::vector<Layer*> layers, const std::function<bool()>& done,
               std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Layer::pass_all(layers, 20);
    }
    return true;
}

class LayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port = std::to_string(free_port());
        ASSERT_FALSE(server.layer.bind(port));
    }
    // A client node connected (or refused) through passes of both.
    Handle connect(Node& client) {
        const Handle h = client.layer.connect_start("127.0.0.1", port);
        EXPECT_TRUE(run_until({&server.layer, &client.layer},
                              [&] { return client.layer.client_state() != kv::tcp::Connecting; }));
        return h;
    }
    std::string port;
    Node server{{"S1", "Slave", "000"}};
};

TEST_F(LayerTest, HandshakeAcceptedThenLinesBothWays) {
    Node client({" C1 ", "Master", "001"});
    EXPECT_EQ(server.layer.listen_state(), kv::tcp::Bound);
    connect(client);
    ASSERT_EQ(client.layer.client_state(), kv::tcp::Connected);
    EXPECT_EQ(server.layer.listen_state(), kv::tcp::Serving);
    ASSERT_EQ(server.sink.requests.size(), 1u);
    EXPECT_EQ(server.sink.requests[0].name, " C1 ");  // as sent, untrimmed
    EXPECT_EQ(server.sink.requests[0].eigenvalue, "001");
    EXPECT_TRUE(server.said("Sender Server Name :  C1 "));
    EXPECT_TRUE(client.said("Connection Status : Connection Accepted"));
    EXPECT_TRUE(client.said("Send Server Type : Master"));

    client.layer.send_data("hello (x) \"q\"");
    client.layer.send_veto("STOP");
    client.layer.send_data("[(*vetosys*)]low");
    client.layer.send_data("   ");
    client.layer.send_data("after blank");
    ASSERT_TRUE(
        run_until({&server.layer, &client.layer}, [&] { return server.sink.lines.size() == 2; }));
    EXPECT_EQ(server.sink.lines, (std::vector<std::string>{"hello (x) \"q\"", "after blank"}));
    EXPECT_EQ(server.sink.vetoes, (std::vector<std::string>{"STOP", "low"}));
    EXPECT_TRUE(server.said(" Data Arrival :hello (x) \"q\""));

    // The server answers the sender from inside the handler.
    server.sink.on_data = [&](std::string_view) { server.layer.send_data("reply"); };
    client.layer.send_data("ask");
    ASSERT_TRUE(
        run_until({&server.layer, &client.layer}, [&] { return client.sink.lines.size() == 1; }));
    EXPECT_EQ(client.sink.lines[0], "reply");
}

TEST_F(LayerTest, RefusedHandshakeClosesAndReturnsToListening) {
    server.sink.refuse = true;
    Node client({"C1", "Slave", "001"});
    const Handle h = connect(client);
    EXPECT_EQ(client.layer.client_state(), kv::tcp::NotConnected);
    EXPECT_TRUE(client.said("Connection Status : Connection Refused"));
    EXPECT_TRUE(server.said("Connection Refused"));
    EXPECT_TRUE(server.layer.accepted().empty());
    EXPECT_EQ(server.layer.listen_state(), kv::tcp::Bound);
    // The refused connection is closed by the server; the client sees it go.
    ASSERT_TRUE(
        run_until({&server.layer, &client.layer}, [&] { return !client.layer.is_open(h); }));
    client.layer.send_data("nobody");
    EXPECT_TRUE(client.said(" No Connection To Send Data "));
}

TEST_F(LayerTest, EachClientHasItsOwnHandshakeInOrder) {
    Node a({"A", "Slave", "1"}), b({"B", "Slave", "2"}), c({"C", "Slave", "3"});
    for (Node* n : {&a, &b, &c}) n->layer.connect_start("127.0.0.1", port);
    ASSERT_TRUE(run_until({&server.layer, &a.layer, &b.layer, &c.layer}, [&] {
        return a.layer.client_state() == kv::tcp::Connected &&
               b.layer.client_state() == kv::tcp::Connected &&
               c.layer.client_state() == kv::tcp::Connected;
    }));
    ASSERT_EQ(server.sink.requests.size(), 3u);
    EXPECT_TRUE(server.sink.lines.empty());  // no identity line was taken as data
    EXPECT_EQ(server.layer.accepted().size(), 3u);

    // Feedback: the line goes back to all three, the sender included.
    server.layer.feedback = true;
    b.layer.send_data("from b");
    ASSERT_TRUE(run_until({&server.layer, &a.layer, &b.layer, &c.layer}, [&] {
        return a.sink.lines.size() == 1 && b.sink.lines.size() == 1 && c.sink.lines.size() == 1;
    }));
    EXPECT_EQ(server.sink.lines, std::vector<std::string>{"from b"});
    EXPECT_EQ(a.sink.lines[0], "from b");
    server.layer.feedback = false;

    // Multi-send off: the current accepted connection, the last after a pass.
    server.layer.send_data("single");
    server.layer.multisend = true;
    server.layer.send_data("all");
    ASSERT_TRUE(run_until({&server.layer, &a.layer, &b.layer, &c.layer}, [&] {
        return a.sink.lines.size() == 2 && b.sink.lines.size() == 2 && c.sink.lines.size() == 3;
    }));
    EXPECT_EQ(c.sink.lines, (std::vector<std::string>{"from b", "single", "all"}));
    EXPECT_EQ(a.sink.lines[1], "all");
}

// Plain sockets of this process as the peers: connected, and each through
// its handshake once the server's passes have answered it.
std::vector<int> handshaken_peers(Node& server, const std::string& port, int count) {
    server.layer.pass(0);  // the accept thread takes them from the backlog
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string hello = "P" + std::to_string(i) + "\r\nSlave\r\n1\r\n";
        EXPECT_EQ(send(fd, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
        timeval limit{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        fds.push_back(fd);
    }
    EXPECT_TRUE(run_until({&server.layer}, [&] {
        return server.sink.requests.size() == static_cast<std::size_t>(count) &&
               server.layer.listen_state() == kv::tcp::Serving;
    }));
    for (int fd : fds) {
        const std::string answer = "Connection Accepted\r\n";
        std::string got;
        char c;
        while (got.size() < answer.size() && recv(fd, &c, 1, 0) == 1) got += c;
        EXPECT_EQ(got, answer);
    }
    return fds;
}

// Until every byte a peer sent has been taken by the server's kernel (the
// peer's unacknowledged output is empty), so a pass's poll finds it.
bool delivered(const std::vector<int>& fds) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (int fd : fds) {
        int unsent = 1;
        while (ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(1ms);
        }
    }
    return true;
}

// A burst of lines on many connections: each pass takes exactly one line
// from every connection that has one, never two from one; a connection
// whose lines are still buffered does not keep the others' new lines
// waiting, and each connection's lines arrive in order.
TEST_F(LayerTest, ABurstOnManyConnectionsIsTakenOneLineAConnectionAPass) {
    constexpr int kPeers = 20, kLines = 30, kFirst = kPeers / 2;
    std::vector<int> fds = handshaken_peers(server, port, kPeers);
    int pass = 0;
    std::map<int, std::map<Handle, int>> per_pass;  // pass -> connection -> lines taken
    std::map<Handle, std::set<int>> peer_of;        // connection -> the peers its lines name
    std::map<int, std::vector<int>> order;          // peer -> its line numbers as they came
    server.sink.on_data = [&](std::string_view l) {
        int peer = -1, n = -1;
        ASSERT_EQ(std::sscanf(std::string(l).c_str(), "p%d l%d", &peer, &n), 2) << l;
        ++per_pass[pass][server.layer.current_accepted()];
        peer_of[server.layer.current_accepted()].insert(peer);
        order[peer].push_back(n);
    };
    const auto burst = [&](int from, int to) {
        std::vector<int> sent;
        for (int i = from; i < to; ++i) {
            std::string lines;
            for (int n = 0; n < kLines; ++n)
                lines += "p" + std::to_string(i) + " l" + std::to_string(n) + "\r\n";
            ASSERT_EQ(send(fds[i], lines.data(), lines.size(), 0),
                      static_cast<ssize_t>(lines.size()));
            sent.push_back(fds[i]);
        }
        ASSERT_TRUE(delivered(sent));
    };
    const auto lines_of_pass = [&](int p) {
        int total = 0;
        for (const auto& [h, n] : per_pass[p]) {
            EXPECT_EQ(n, 1) << "pass " << p << " took " << n << " lines of connection " << h;
            total += n;
        }
        return total;
    };

    burst(0, kFirst);
    ++pass;
    server.layer.pass(1000);
    EXPECT_EQ(lines_of_pass(pass), kFirst);
    // The second half's lines come while the first half's are buffered:
    // from the next pass on, every connection gives one line a pass.
    burst(kFirst, kPeers);
    for (int n = 1; n < kLines; ++n) {
        ++pass;
        server.layer.pass(1000);
        EXPECT_EQ(lines_of_pass(pass), kPeers) << "pass " << pass;
    }
    ++pass;
    server.layer.pass(1000);
    EXPECT_EQ(lines_of_pass(pass), kPeers - kFirst);  // the second half's last
    ++pass;
    server.layer.pass(0);
    EXPECT_EQ(lines_of_pass(pass), 0);

    for (const auto& [h, peers] : peer_of) EXPECT_EQ(peers.size(), 1u) << "connection " << h;
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kPeers));
    std::vector<int> in_order(kLines);
    for (int n = 0; n < kLines; ++n) in_order[n] = n;
    for (const auto& [peer, got] : order) EXPECT_EQ(got, in_order) << "peer " << peer;
    for (int fd : fds) close(fd);
}

TEST_F(LayerTest, HandlesAreNotDescriptors) {
    Node client({"C1", "Slave", "001"});
    connect(client);
    // Numbers that name no connection of the instance (a descriptor, a
    // huge one) send nothing anywhere.
    for (Handle bogus : {Handle(0), Handle(1), Handle(3), Handle(999999)}) {
        server.layer.set_current_accepted(bogus);
        server.layer.send_data("x");
    }
    EXPECT_EQ(server.layer.error_code(999999), EBADF);
    server.layer.pass(0);
    client.layer.pass(50);
    EXPECT_TRUE(client.sink.lines.empty());
}

TEST_F(LayerTest, BindFailuresNameThePortAndTheReason) {
    Node other({"X", "Slave", "0"});
    std::optional<std::string> in_use = other.layer.bind(port);
    ASSERT_TRUE(in_use);
    EXPECT_NE(in_use->find("port " + port), std::string::npos) << *in_use;
    EXPECT_NE(in_use->find("in use"), std::string::npos) << *in_use;
    std::optional<std::string> no_number = other.layer.bind("http");
    ASSERT_TRUE(no_number);
    EXPECT_NE(no_number->find("\"http\""), std::string::npos) << *no_number;
    EXPECT_EQ(other.layer.listen_state(), kv::tcp::ClientMode);
    if (geteuid() != 0) {
        std::optional<std::string> privileged = other.layer.bind("80");
        ASSERT_TRUE(privileged);
        EXPECT_NE(privileged->find("Permission denied"), std::string::npos) << *privileged;
    }
    // A port text with leading blanks and words after its number binds.
    EXPECT_FALSE(other.layer.bind("  " + std::to_string(free_port()) + " tcp"));
}

TEST_F(LayerTest, ConnectFailuresLeaveAListedUnconnectedHandle) {
    Node client({"C1", "Slave", "001"});
    const std::string closed = std::to_string(free_port());
    const Handle h = client.layer.connect_start("127.0.0.1", closed);
    client.layer.settle(h);
    EXPECT_EQ(client.layer.client_state(), kv::tcp::NotConnected);
    EXPECT_EQ(client.layer.clients(), std::vector<Handle>{h});
    EXPECT_NE(client.layer.error_code(h), 0);
    EXPECT_TRUE(client.said("Connection Status : "));
    const Handle unknown = client.layer.connect_start("no-such-host.invalid", "80");
    client.layer.settle(unknown);
    EXPECT_EQ(client.layer.clients().size(), 2u);
    client.layer.send_data("x");
    EXPECT_TRUE(client.said(" No Connection To Send Data "));
}

// A listening socket that never accepts, with its backlog full: the next
// connect hangs in the kernel, and the layer's own time-out ends it.
TEST_F(LayerTest, ConnectTimesOut) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 0), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    Node client({"C1", "Slave", "001"});
    const auto start = std::chrono::steady_clock::now();
    const Handle h = client.layer.connect_start("127.0.0.1", std::to_string(ntohs(a.sin_port)));
    client.layer.settle(h);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(client.layer.client_state(), kv::tcp::NotConnected);
    EXPECT_LT(took, 20s);  // the platform's own time-out is minutes
    for (int f : fillers) close(f);
    close(fd);
}

TEST_F(LayerTest, StopEndsTheWaitingAcceptThreadAndStartUpForgets) {
    server.layer.pass(0);  // the accept thread now waits
    Node client({"C1", "Slave", "001"});
    connect(client);
    const Handle current_client = client.layer.current_client();
    client.layer.start_up();  // a second start-up keeps the current client connection
    EXPECT_TRUE(client.layer.is_open(current_client));
    EXPECT_TRUE(client.layer.clients().empty());
    const Handle served = server.layer.accepted().at(0);
    server.layer.start_up();  // forgets the accepted connection, and closes it
    EXPECT_FALSE(server.layer.is_open(served));
    EXPECT_EQ(server.layer.listen_state(), kv::tcp::ClientMode);
    server.layer.stop();
    server.layer.stop();
    EXPECT_EQ(server.layer.listening(), 0);
}

// One wait for several instances and the caller's own descriptors: a byte
// on the caller's pipe ends it early and is reported; the instances' work
// goes on in the same pass.
TEST_F(LayerTest, OneSharedWaitOverInstancesAndTheCallersDescriptors) {
    Node client({"C1", "Slave", "001"});
    connect(client);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pollfd mine{p[0], POLLIN, 0};
    std::vector<Layer*> both{&server.layer, &client.layer};
    auto t = std::chrono::steady_clock::now();
    Layer::pass_all(both, 100, std::span<pollfd>(&mine, 1));
    EXPECT_GE(std::chrono::steady_clock::now() - t, 90ms);  // nothing to do: the whole wait
    EXPECT_EQ(mine.revents, 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    client.layer.send_data("line");
    // Each pass would wait a minute but for the byte on the pipe.
    t = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_until(both, [&] {
        Layer::pass_all(both, 60'000, std::span<pollfd>(&mine, 1));
        return (mine.revents & POLLIN) && server.sink.lines.size() == 1;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - t, 30s);  // not a full wait
    close(p[0]);
    close(p[1]);
}

// Out of descriptors: accept fails while the clients wait in the backlog;
// the failure is reported once on the console (not once a retry), and once
// descriptors are free again the waiting clients are accepted and served.
TEST(LayerLimits, OutOfDescriptorsIsReportedOnceAndPasses) {
    const std::string port = std::to_string(free_port());
    Node node({"S1", "Slave", "000"});
    ASSERT_FALSE(node.layer.bind(port));
    node.layer.pass(0);  // the accept thread waits from now on
    // The undefined-behaviour sanitizer checks a virtual call's object once
    // per type, with a descriptor of its own: let it check the console now.
    node.console.line("");
    EXPECT_FALSE(node.said("not yet"));
    kv::tcp::Sink& sink = node.sink;
    sink.connection_request({});
    sink.data("");
    sink.veto("");
    node.sink.requests.clear();
    node.sink.lines.clear();
    node.sink.vetoes.clear();
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(socket(AF_INET, SOCK_STREAM, 0));
    rlimit keep{};
    getrlimit(RLIMIT_NOFILE, &keep);
    const int lowest_free = dup(0);
    close(lowest_free);
    rlimit low = keep;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);  // no room for one more
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd : clients) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string hello = "C\r\nSlave\r\n1\r\n";
        EXPECT_EQ(send(fd, hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
    }
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (!node.said(" Accept Failed : accept failed: Too many open files") &&
           std::chrono::steady_clock::now() < end)
        node.layer.pass(50);
    for (int i = 0; i < 6; ++i) node.layer.pass(50);  // the thread retries meanwhile
    setrlimit(RLIMIT_NOFILE, &keep);
    EXPECT_TRUE(run_until({&node.layer}, [&] { return node.sink.requests.size() == 3; }));
    for (int fd : clients) close(fd);
    const std::string t = node.console.transcript();
    int failures = 0;
    for (std::size_t at = t.find("Accept Failed"); at != std::string::npos;
         at = t.find("Accept Failed", at + 1))
        ++failures;
    EXPECT_EQ(failures, 1) << t;
    EXPECT_EQ(node.layer.take_failures(),
              std::vector<std::string>{"accept failed: Too many open files"});
}

// ---- a peer this project did not write ----------------------------------

// Runs a Python program (given the port as argv[1]) beside passes of the
// layer, until it ends; its standard output.
kv::testing::ProcessResult beside_python(Layer& layer, const std::string& port,
                                         const std::string& program, int seconds = 20) {
    auto peer = std::async(std::launch::async, [&] {
        return kv::testing::run_process({kPython, "-c", program, port}, "", "", seconds);
    });
    while (peer.wait_for(0ms) != std::future_status::ready) layer.pass(20);
    return peer.get();
}

TEST_F(LayerTest, PythonClientSpeaksTheWireFormat) {
    server.sink.on_data = [&](std::string_view l) {
        server.layer.send_data("got " + std::to_string(l.size()));
    };
    auto r = beside_python(server.layer, port, kPyPrelude + R"(
s = conn()
s.sendall(b'PY\r\nSlave\r\n007\r\n')
print(repr(line(s)))
s.sendall(b'a\x00b\xff\r\n')
print(repr(line(s)))
s.sendall(b'[(*VETOSYS*)]V1\r\n' + b'x' * 70000 + b'\r\n')
print(repr(line(s)), repr(line(s)))
)");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "b'Connection Accepted\\r\\n'\n"
              "b'got 4\\r\\n'\n"
              "b'got 65536\\r\\n' b'got 4464\\r\\n'\n");
    ASSERT_EQ(server.sink.requests.size(), 1u);
    EXPECT_EQ(server.sink.requests[0].eigenvalue, "007");
    EXPECT_EQ(server.sink.lines.at(0), std::string("a\0b\xff", 4));
    EXPECT_EQ(server.sink.vetoes, std::vector<std::string>{"V1"});
}

TEST(LayerPeer, PythonServerSeesTheHandshakeBytes) {
    const std::string port = std::to_string(free_port());
    Node client({"C1", "Slave", "001"});
    auto peer = std::async(std::launch::async, [&] {
        return kv::testing::run_process({kPython, "-c", kPyPrelude + R"(
l = socket.socket(); l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind(('127.0.0.1', port)); l.listen(1)
print('ready', flush=True)
s, _ = l.accept(); s.settimeout(5)
hs = line(s) + line(s) + line(s)
s.sendall(b'Connection Accepted\r\n')
print(repr(hs), repr(line(s)), repr(line(s)))
s.sendall(b'back\r\n')
time.sleep(0.5)
)",
                                         port},
                                        "", "", 20);
    });
    // Until the peer listens, connects fail; try again briefly.
    Handle h = 0;
    for (int i = 0; i < 100 && client.layer.client_state() != kv::tcp::Connected; ++i) {
        h = client.layer.connect_start("localhost", port);
        client.layer.settle(h);
        if (client.layer.client_state() != kv::tcp::Connected) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(client.layer.client_state(), kv::tcp::Connected);
    client.layer.send_data("hello");
    client.layer.send_veto("V");
    ASSERT_TRUE(run_until({&client.layer}, [&] { return client.sink.lines.size() == 1; }));
    auto r = peer.get();
    EXPECT_EQ(r.out,
              "ready\nb'C1\\r\\nSlave\\r\\n001\\r\\n' b'hello\\r\\n' b'[(*VETOSYS*)]V\\r\\n'\n")
        << r.err;
    EXPECT_EQ(client.sink.lines[0], "back");
    EXPECT_EQ(h, client.layer.current_client());
}

TEST_F(LayerTest, BadPeersDoNotHarmTheServer) {
    auto r = beside_python(server.layer, port, kPyPrelude + R"(
# A hundred connections opened and dropped at once, some reset.
import struct
socks = [conn() for _ in range(100)]
for i, s in enumerate(socks):
    if i % 2: s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    s.close()
# A handshake of one line only is still answered, once the wait runs out.
s = conn(); s.sendall(b'only\r\n'); print(repr(line(s)))
# No handshake at all: answered too.
t = conn(); print(repr(line(t)))
# A good client afterwards is served.
g = conn(); g.sendall(b'G\r\nSlave\r\n1\r\n'); print(repr(line(g)))
g.sendall(b'[(*VETOSYS*)]   \r\nfine\r\n')
time.sleep(0.3)
)");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "b'Connection Accepted\\r\\n'\nb'Connection Accepted\\r\\n'\nb'Connection "
              "Accepted\\r\\n'\n");
    ASSERT_TRUE(run_until({&server.layer}, [&] { return !server.sink.lines.empty(); }));
    EXPECT_EQ(server.sink.lines.back(), "fine");
    EXPECT_EQ(server.sink.vetoes,
              std::vector<std::string>{"   "});  // the sink decides what blanks fire
    ASSERT_GE(server.sink.requests.size(), 3u);
    // The dropped connections stay listed, their descriptors closed.
    int open = 0;
    for (Handle h : server.layer.accepted()) open += server.layer.is_open(h);
    EXPECT_LE(open, 3);
    EXPECT_EQ(server.layer.accepted().size(), server.sink.requests.size());
}

TEST_F(LayerTest, TricklingPeerHoldsNoPassLongerThanOneWait) {
    auto peer = std::async(std::launch::async, [&] {
        return kv::testing::run_process({kPython, "-c", kPyPrelude + R"(
s = conn()
for b in b'T\r\nSlave\r\n1\r\n':
    s.send(bytes([b])); time.sleep(0.09)
print(repr(line(s)))
for b in b'slow line\r\n':
    s.send(bytes([b])); time.sleep(0.09)
time.sleep(0.3)
)",
                                         port},
                                        "", "", 20);
    });
    auto longest = 0ms;
    while (peer.wait_for(0ms) != std::future_status::ready) {
        const auto t = std::chrono::steady_clock::now();
        server.layer.pass(100);
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - t));
    }
    auto r = peer.get();
    // The trickle is slower than nothing but faster than a byte wait: the
    // handshake ends at its cap with what arrived (its lines are complete or
    // not), and is answered.
    EXPECT_EQ(r.out, "b'Connection Accepted\\r\\n'\n") << r.err;
    EXPECT_LT(longest, 1000ms);  // one wait of 100 ms, with room for a loaded machine
}

TEST_F(LayerTest, PeerThatStopsReadingIsDropped) {
    auto peer = std::async(std::launch::async, [&] {
        return kv::testing::run_process({kPython, "-c", kPyPrelude + R"(
s = conn(); s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.sendall(b'R\r\nSlave\r\n1\r\n'); print(repr(line(s)), flush=True)
time.sleep(2)
)",
                                         port},
                                        "", "", 20);
    });
    ASSERT_TRUE(run_until({&server.layer},
                          [&] { return server.layer.listen_state() == kv::tcp::Serving; }));
    const Handle h = server.layer.accepted().at(0);
    const std::string block(60000, 'b');
    for (int i = 0; i < 200 && server.layer.is_open(h); ++i) {
        server.layer.send_data(block);  // never blocks
        server.layer.pass(0);
    }
    EXPECT_FALSE(server.layer.is_open(h));
    EXPECT_TRUE(server.said(" Connection Dropped : its peer does not read"));
    peer.get();
}

}  // namespace
