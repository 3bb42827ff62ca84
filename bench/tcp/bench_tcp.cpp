// The TCP layer over loopback between two processes, each figure beside a
// baseline or a peer from the same run: lines a second into a server whose
// data handler does nothing (against a bare socket read in large chunks and
// ZeroMQ PUSH/PULL with messages of the same 50 bytes), in alternating
// rounds; the round trip of one line (against a bare socket echo and
// ZeroMQ PAIR); an engine pass over 100 idle connections and over 100 with
// a line waiting (against a bare poll and bare reads), the CPU an idle
// serving process uses, and the handshake round trip (against a bare
// connect). It ends with the table of ratios, figure against peer.
//
//   bench_tcp [lines] [rounds]   (default 1,000,000 lines of 50 bytes, 3 rounds)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kvlib/tcp/layer.hpp"
#include "tests/support/loopback.hpp"

// Every allocation of this process through operator new is counted, so that
// the layer's figure can say how many its passes made.
std::atomic<long> g_allocations{0};

void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using kv::testing::free_port;

using Clock = std::chrono::steady_clock;
using kv::tcp::Layer;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The rows of the closing table: a figure and its peer, both as a time per
// item, and their ratio (above 1: the layer is behind).
struct Row {
    std::string label;
    double figure_ns, peer_ns;
};
std::vector<Row> g_rows;

void compare(std::string label, double figure_ns, double peer_ns) {
    g_rows.push_back(Row{std::move(label), figure_ns, peer_ns});
}

void print_ratios() {
    std::printf("\n%-58s %12s %12s %7s\n", "figure against its peer, per item", "figure ns",
                "peer ns", "ratio");
    for (const Row& r : g_rows)
        std::printf("%-58s %12.1f %12.1f %7.2f\n", r.label.c_str(), r.figure_ns, r.peer_ns,
                    r.peer_ns > 0 ? r.figure_ns / r.peer_ns : 0.0);
}

int dial(int port) {
    for (int i = 0; i < 200; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        usleep(10000);
    }
    std::perror("connect");
    std::exit(1);
}

void send_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

std::string read_line(int fd) {
    std::string s;
    char c;
    while (recv(fd, &c, 1, 0) == 1) {
        s += c;
        if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0) break;
    }
    return s;
}

const std::string kLine = std::string(48, 'd') + "\r\n";  // 50 bytes

// A child process running `body`; its pid.
template <class F>
pid_t child(F body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return pid;
}

// Sends `lines` lines in large writes, after the handshake when asked.
void blast(int port, long lines, bool handshake) {
    const int fd = dial(port);
    if (handshake) {
        send_all(fd, "BENCH\r\nSlave\r\n000\r\n");
        read_line(fd);
    }
    std::string block;
    for (int i = 0; i < 1000; ++i) block += kLine;
    for (long sent = 0; sent < lines; sent += 1000) send_all(fd, block);
    shutdown(fd, SHUT_WR);
    char buf[256];
    while (recv(fd, buf, sizeof buf, 0) > 0) {
    }
    close(fd);
}

struct Quiet : kv::tcp::Sink {
    long lines = 0, requests = 0;
    void connection_request(const kv::tcp::Identity&) override { ++requests; }
    void data(std::string_view) override { ++lines; }
    void veto(std::string_view) override {}
};

struct Server {
    Quiet sink;
    Layer layer{sink,
                [] {
                    return kv::tcp::Identity{"S", "Slave", "000"};
                },
                [] { return static_cast<kv::core::Console*>(nullptr); }};
    int port = free_port();
    Server() {
        if (auto failed = layer.bind(std::to_string(port))) {
            std::fprintf(stderr, "%s\n", failed->c_str());
            std::exit(1);
        }
        layer.pass(0);  // the accept thread waits from now on
    }
};

// A plain listening socket on 127.0.0.1 for the bare baselines.
int bare_listener(int port) {
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    return l;
}

// A bare socket, read in 64 KiB chunks, lines counted: lines a second.
double bare_lines_per_second(long lines) {
    const int port = free_port();
    const int l = bare_listener(port);
    const pid_t pid = child([&] { blast(port, lines, false); });
    const int fd = accept(l, nullptr, nullptr);
    const auto t = Clock::now();
    long got = 0;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        for (ssize_t i = 0; i < n; ++i) got += buf[i] == '\n';
    const double s = seconds_since(t);
    close(fd);
    close(l);
    waitpid(pid, nullptr, 0);
    std::printf("bare socket:            %10.0f lines/s (%ld lines)\n", got / s, got);
    return got / s;
}

// The layer: one line per connection per pass, every pass through the
// shared wait.
double layer_lines_per_second(long lines) {
    Server server;
    const pid_t pid = child([&] { blast(server.port, lines, true); });
    while (server.sink.requests == 0) server.layer.pass(100);
    const auto t = Clock::now();
    const long allocations = g_allocations.load();
    long passes = 0;
    while (server.sink.lines < lines) {
        server.layer.pass(100);
        ++passes;
    }
    const double s = seconds_since(t);
    std::printf("layer, no-op handler:   %10.0f lines/s (%ld lines, %ld passes, %ld allocations)\n",
                server.sink.lines / s, server.sink.lines, passes,
                g_allocations.load() - allocations);
    server.layer.stop();
    waitpid(pid, nullptr, 0);
    return server.sink.lines / s;
}

std::string zmq_endpoint(int port) {
    return "tcp://127.0.0.1:" + std::to_string(port);
}

// ZeroMQ PUSH/PULL between two processes, messages of the layer's 50 bytes
// sent as fast as the sender can: lines a second at the receiver, from its
// first message on. Each process makes its own context after the fork.
double zmq_lines_per_second(long lines) {
    const int port = free_port();
    const pid_t pid = child([&] {
        void* ctx = zmq_ctx_new();
        void* push = zmq_socket(ctx, ZMQ_PUSH);
        zmq_connect(push, zmq_endpoint(port).c_str());
        for (long i = 0; i < lines; ++i) zmq_send(push, kLine.data(), kLine.size(), 0);
        zmq_close(push);  // waits until every message is sent
        zmq_ctx_term(ctx);
    });
    void* ctx = zmq_ctx_new();
    void* pull = zmq_socket(ctx, ZMQ_PULL);
    zmq_bind(pull, zmq_endpoint(port).c_str());
    char buf[64];
    long got = zmq_recv(pull, buf, sizeof buf, 0) >= 0 ? 1 : 0;
    const auto t = Clock::now();
    while (got < lines && zmq_recv(pull, buf, sizeof buf, 0) >= 0) ++got;
    const double s = seconds_since(t);
    zmq_close(pull);
    zmq_ctx_term(ctx);
    waitpid(pid, nullptr, 0);
    std::printf("ZeroMQ PUSH/PULL:       %10.0f lines/s (%ld messages)\n", (got - 1) / s, got);
    return (got - 1) / s;
}

// Alternating rounds of the layer, ZeroMQ and the bare socket; the median
// of each goes into the table.
void lines_per_second(long lines, int rounds) {
    std::vector<double> layer, zmq, bare;
    for (int r = 0; r < rounds; ++r) {
        std::printf("round %d\n", r + 1);
        layer.push_back(layer_lines_per_second(lines));
        zmq.push_back(zmq_lines_per_second(lines));
        bare.push_back(bare_lines_per_second(lines));
    }
    std::printf("median of %d rounds: layer %.0f, ZeroMQ %.0f, bare socket %.0f lines/s\n", rounds,
                median(layer), median(zmq), median(bare));
    compare("level 4, one client, 50-byte lines: layer / ZeroMQ", 1e9 / median(layer),
            1e9 / median(zmq));
    compare("level 4, one client, 50-byte lines: layer / bare socket", 1e9 / median(layer),
            1e9 / median(bare));
}

// ---- round trips of one line ---------------------------------------------

constexpr int kTrips = 2000;

// Echoes every data line back to the connection it came from.
struct Echo : kv::tcp::Sink {
    Layer* layer = nullptr;
    void connection_request(const kv::tcp::Identity&) override {}
    void data(std::string_view line) override { layer->send_data(line); }
    void veto(std::string_view) override {}
};

// A layer client in this process, a layer server echoing in a child: the
// time from a send to the echo's arrival in the client's sink.
double layer_round_trip() {
    const int port = free_port();
    int ready[2];
    if (pipe(ready) != 0) return 0;
    const pid_t pid = child([&] {
        Echo sink;
        Layer layer(
            sink,
            [] {
                return kv::tcp::Identity{"S", "Slave", "000"};
            },
            [] { return static_cast<kv::core::Console*>(nullptr); });
        sink.layer = &layer;
        layer.bind(std::to_string(port));
        layer.pass(0);
        if (write(ready[1], "r", 1) != 1) return;
        for (;;) layer.pass(100);
    });
    char r;
    if (read(ready[0], &r, 1) != 1) return 0;
    Quiet sink;
    Layer client(
        sink,
        [] {
            return kv::tcp::Identity{"C", "Slave", "001"};
        },
        [] { return static_cast<kv::core::Console*>(nullptr); });
    client.settle(client.connect_start("127.0.0.1", std::to_string(port)));
    const std::string text(48, 'd');
    std::vector<double> trips;
    for (int i = 0; i < kTrips && client.client_state() == kv::tcp::Connected; ++i) {
        const long before = sink.lines;
        const auto t = Clock::now();
        client.send_data(text);
        while (sink.lines == before) client.pass(1000);
        trips.push_back(seconds_since(t));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    std::printf("round trip, layer:      %10.1f us median (%zu trips)\n", median(trips) * 1e6,
                trips.size());
    return median(trips);
}

// The same with plain blocking sockets on both sides.
double bare_round_trip() {
    const int port = free_port();
    const int l = bare_listener(port);
    const pid_t pid = child([&] {
        const int fd = accept(l, nullptr, nullptr);
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) send_all(fd, std::string(buf, n));
    });
    close(l);
    const int fd = dial(port);
    std::vector<double> trips;
    char buf[4096];
    for (int i = 0; i < kTrips; ++i) {
        const auto t = Clock::now();
        send_all(fd, kLine);
        std::size_t got = 0;
        while (got < kLine.size()) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        trips.push_back(seconds_since(t));
    }
    close(fd);
    waitpid(pid, nullptr, 0);
    std::printf("round trip, bare:       %10.1f us median\n", median(trips) * 1e6);
    return median(trips);
}

// ZeroMQ PAIR: a child echoes every message.
double zmq_round_trip() {
    const int port = free_port();
    const pid_t pid = child([&] {
        void* ctx = zmq_ctx_new();
        void* pair = zmq_socket(ctx, ZMQ_PAIR);
        zmq_bind(pair, zmq_endpoint(port).c_str());
        char buf[64];
        for (int i = 0; i < kTrips; ++i) {
            const int n = zmq_recv(pair, buf, sizeof buf, 0);
            if (n < 0) break;
            zmq_send(pair, buf, static_cast<std::size_t>(n), 0);
        }
        zmq_close(pair);
        zmq_ctx_term(ctx);
    });
    void* ctx = zmq_ctx_new();
    void* pair = zmq_socket(ctx, ZMQ_PAIR);
    zmq_connect(pair, zmq_endpoint(port).c_str());
    std::vector<double> trips;
    char buf[64];
    for (int i = 0; i < kTrips; ++i) {
        const auto t = Clock::now();
        zmq_send(pair, kLine.data(), kLine.size(), 0);
        if (zmq_recv(pair, buf, sizeof buf, 0) < 0) break;
        trips.push_back(seconds_since(t));
    }
    zmq_close(pair);
    zmq_ctx_term(ctx);
    waitpid(pid, nullptr, 0);
    std::printf("round trip, ZeroMQ PAIR: %9.1f us median\n", median(trips) * 1e6);
    return median(trips);
}

void round_trips() {
    const double layer = layer_round_trip(), bare = bare_round_trip(), zmq = zmq_round_trip();
    compare("level 4 round trip of one line: layer / bare socket", layer * 1e9, bare * 1e9);
    compare("level 4 round trip of one line: layer / ZeroMQ PAIR", layer * 1e9, zmq * 1e9);
}

// The bare figures the 100-connection passes are held against, in seconds.
struct Bare {
    double idle_pass = 0, busy_pass = 0;
};

// A child that opens `count` handshaken connections, then on each "go"
// byte on its control pipe sends one line on each, until the pipe closes.
pid_t many_clients(int port, int count, int control, int other_end) {
    return child([=] {
        close(other_end);  // else the pipe never ends for it
        std::vector<int> fds;
        for (int i = 0; i < count; ++i) {
            const int fd = dial(port);
            send_all(fd, "C" + std::to_string(i) + "\r\nSlave\r\n000\r\n");
            fds.push_back(fd);
        }
        for (int fd : fds) read_line(fd);
        char go;
        while (read(control, &go, 1) == 1)
            for (int fd : fds) send_all(fd, kLine);
        for (int fd : fds) close(fd);
    });
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The share of one core an idle serving loop uses over `s` seconds.
double idle_cpu(Layer& layer, double s) {
    const double c = cpu_seconds();
    const auto t = Clock::now();
    while (seconds_since(t) < s) layer.pass(100);
    return (cpu_seconds() - c) / seconds_since(t);
}

void hundred_connections(const Bare& bare) {
    constexpr int kCount = 100;
    Server server;
    std::printf("idle serving, no client: %9.3f %% of a core\n", 100 * idle_cpu(server.layer, 2.0));

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    const pid_t pid = many_clients(server.port, kCount, pipe_fds[0], pipe_fds[1]);
    close(pipe_fds[0]);
    while (server.sink.requests < kCount || server.layer.listen_state() != kv::tcp::Serving)
        server.layer.pass(100);

    // Idle: the pass waits once; the bare form is one poll over the 100.
    std::vector<double> idle;
    for (int i = 0; i < 5; ++i) {
        const auto t = Clock::now();
        server.layer.pass(100);
        idle.push_back(seconds_since(t));
    }
    std::sort(idle.begin(), idle.end());
    std::printf("pass, 100 idle:         %10.1f ms (a 100 ms receive on each in turn: %d ms)\n",
                idle[2] * 1e3, kCount * 100);
    std::printf("idle serving, 100 idle clients: %6.3f %% of a core\n",
                100 * idle_cpu(server.layer, 2.0));
    // The pass itself over the 100, with no wait.
    std::vector<double> no_wait;
    for (int i = 0; i < 201; ++i) {
        const auto t = Clock::now();
        server.layer.pass(0);
        no_wait.push_back(seconds_since(t));
    }
    std::printf("pass, 100 idle, no wait: %9.1f us median\n", median(no_wait) * 1e6);
    compare("pass over 100 idle connections: layer / bare poll", median(no_wait) * 1e9,
            bare.idle_pass * 1e9);

    // A line waiting on each: one pass takes all 100.
    std::vector<double> busy;
    for (int round = 0; round < 20; ++round) {
        const long before = server.sink.lines;
        if (write(pipe_fds[1], "g", 1) != 1) break;
        usleep(20000);  // every line is in this process's socket buffers by now
        const auto t = Clock::now();
        server.layer.pass(0);
        const double took = seconds_since(t);
        // A round whose lines had not all arrived did less work: it is
        // left out of the figure instead of pulling the median down.
        if (server.sink.lines - before == kCount)
            busy.push_back(took);
        else
            std::printf("  (round %d took %ld lines in one pass; left out)\n", round,
                        server.sink.lines - before);
        while (server.sink.lines - before < kCount) server.layer.pass(100);
    }
    std::sort(busy.begin(), busy.end());
    if (!busy.empty()) {
        std::printf("pass, 100 with a line:  %10.1f us median, %.1f us worst\n",
                    busy[busy.size() / 2] * 1e6, busy.back() * 1e6);
        compare("pass over 100 connections with a line: layer / bare", median(busy) * 1e9,
                bare.busy_pass * 1e9);
    }
    close(pipe_fds[1]);
    server.layer.stop();
    waitpid(pid, nullptr, 0);
}

// Baseline for the same: a bare poll over 100 idle sockets and 100 reads.
Bare hundred_bare() {
    Bare bare;
    constexpr int kCount = 100;
    std::vector<int> a(kCount), b(kCount);
    for (int i = 0; i < kCount; ++i) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        a[i] = sv[0];
        b[i] = sv[1];
    }
    std::vector<pollfd> fds;
    for (int fd : a) fds.push_back({fd, POLLIN, 0});
    auto t = Clock::now();
    poll(fds.data(), fds.size(), 100);
    std::printf("bare poll, 100 idle:    %10.1f ms\n", seconds_since(t) * 1e3);
    std::vector<double> idle;
    for (int i = 0; i < 201; ++i) {
        t = Clock::now();
        poll(fds.data(), fds.size(), 0);
        idle.push_back(seconds_since(t));
    }
    bare.idle_pass = median(idle);
    std::printf("bare poll, 100 idle, no wait: %4.1f us median\n", bare.idle_pass * 1e6);
    for (int fd : b) send_all(fd, kLine);
    t = Clock::now();
    poll(fds.data(), fds.size(), 0);
    char buf[65536];
    for (int fd : a) recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    bare.busy_pass = seconds_since(t);
    std::printf("bare poll + 100 reads:  %10.1f us\n", bare.busy_pass * 1e6);
    for (int i = 0; i < kCount; ++i) {
        close(a[i]);
        close(b[i]);
    }
    return bare;
}

void handshake_round_trip() {
    const int port = free_port();
    int ready[2];
    if (pipe(ready) != 0) return;
    // The server in its own process, idle between clients.
    const pid_t pid = child([&] {
        Quiet sink;
        Layer layer(
            sink,
            [] {
                return kv::tcp::Identity{"S", "Slave", "000"};
            },
            [] { return static_cast<kv::core::Console*>(nullptr); });
        layer.bind(std::to_string(port));
        layer.pass(0);
        if (write(ready[1], "r", 1) != 1) return;
        for (;;) layer.pass(100);
    });
    char r;
    if (read(ready[0], &r, 1) != 1) return;
    std::vector<double> bare, shake;
    for (int i = 0; i < 50; ++i) {
        auto t = Clock::now();
        close(dial(port));
        bare.push_back(seconds_since(t));
        usleep(150000);  // the server is idle in its wait again
        Quiet sink;
        Layer client(
            sink,
            [] {
                return kv::tcp::Identity{"C", "Slave", "001"};
            },
            [] { return static_cast<kv::core::Console*>(nullptr); });
        t = Clock::now();
        client.settle(client.connect_start("127.0.0.1", std::to_string(port)));
        shake.push_back(seconds_since(t));
        if (client.client_state() != kv::tcp::Connected)
            std::printf("  (handshake %d not accepted)\n", i);
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::sort(bare.begin(), bare.end());
    std::sort(shake.begin(), shake.end());
    std::printf("bare connect:           %10.3f ms median\n", bare[25] * 1e3);
    std::printf("handshake to state 2:   %10.3f ms median, %.3f ms worst\n", shake[25] * 1e3,
                shake.back() * 1e3);
    compare("handshake to state 2: layer / bare connect", shake[25] * 1e9, bare[25] * 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    lines_per_second(lines, rounds < 1 ? 1 : rounds);
    round_trips();
    const Bare bare = hundred_bare();
    hundred_connections(bare);
    handshake_round_trip();
    print_ratios();
    return 0;
}
