// The TCP layer over loopback between two processes, each figure beside a
// baseline from the same run: lines a second into a server whose data
// handler does nothing (against a bare socket read in large chunks), an
// engine pass over 100 idle connections and over 100 with a line waiting
// (against a bare poll and bare reads), the CPU an idle serving process
// uses, and the handshake round trip (against a bare connect).
//
//   bench_tcp [lines]      (default 1,000,000 lines of 50 bytes)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvlib/tcp/layer.hpp"
#include "tests/support/loopback.hpp"

namespace {

using kv::testing::free_port;

using Clock = std::chrono::steady_clock;
using kv::tcp::Layer;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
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

void lines_per_second(long lines) {
    // Baseline: a bare socket, read in 64 KiB chunks, lines counted.
    {
        const int port = free_port();
        const int l = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(l, 1);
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
    }
    // The layer: one line per connection per pass, every pass through the
    // shared wait.
    {
        Server server;
        const pid_t pid = child([&] { blast(server.port, lines, true); });
        while (server.sink.requests == 0) server.layer.pass(100);
        const auto t = Clock::now();
        long passes = 0;
        while (server.sink.lines < lines) {
            server.layer.pass(100);
            ++passes;
        }
        const double s = seconds_since(t);
        std::printf("layer, no-op handler:   %10.0f lines/s (%ld lines, %ld passes)\n",
                    server.sink.lines / s, server.sink.lines, passes);
        server.layer.stop();
        waitpid(pid, nullptr, 0);
    }
}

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

void hundred_connections() {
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
    if (!busy.empty())
        std::printf("pass, 100 with a line:  %10.1f us median, %.1f us worst\n",
                    busy[busy.size() / 2] * 1e6, busy.back() * 1e6);
    close(pipe_fds[1]);
    server.layer.stop();
    waitpid(pid, nullptr, 0);
}

// Baseline for the same: a bare poll over 100 idle sockets and 100 reads.
void hundred_bare() {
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
    for (int fd : b) send_all(fd, kLine);
    t = Clock::now();
    poll(fds.data(), fds.size(), 0);
    char buf[65536];
    for (int fd : a) recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    std::printf("bare poll + 100 reads:  %10.1f us\n", seconds_since(t) * 1e6);
    for (int i = 0; i < kCount; ++i) {
        close(a[i]);
        close(b[i]);
    }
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
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    lines_per_second(lines);
    hundred_bare();
    hundred_connections();
    handshake_round_trip();
    return 0;
}
