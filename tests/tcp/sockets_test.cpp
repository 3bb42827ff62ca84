// The socket helpers: the one rule that reads a port text, the failures of
// a listening socket and a connect that name what went wrong, and the bound
// every connection carries on a peer that is gone without a word.
#include "kvlib/tcp/sockets.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/loopback.hpp"

namespace {

using kv::tcp::port_number;

TEST(PortNumber, TheNumberAtTheStartOfThePortText) {
    struct Case {
        const char* text;
        int port;
    } cases[] = {
        {"8080", 8080}, {"  8080 tcp", 8080},
        {"1", 1},       {"65535", 65535},
        {"+80", 80},    {"80.0", 80},
        {"0", 0},       {"65536", 0},
        {"-1", 0},      {"80.5", 0},
        {"http", 0},    {"", 0},
        {"tcp 80", 0},  {"99999999999999999999", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(port_number(c.text), c.port) << "\"" << c.text << "\"";
}

TEST(Sockets, ListeningAndConnectFailuresSayWhy) {
    const kv::tcp::Listening none = kv::tcp::open_listening("none", 10);
    EXPECT_EQ(none.fd, -1);
    EXPECT_EQ(none.failure, "port \"none\" has no port number");

    const std::string port = std::to_string(kv::testing::free_port());
    const kv::tcp::Listening first = kv::tcp::open_listening(port, 10);
    ASSERT_GE(first.fd, 0) << first.failure;
    const kv::tcp::Listening second = kv::tcp::open_listening(port, 10);
    EXPECT_EQ(second.fd, -1);
    EXPECT_EQ(second.failure.rfind("cannot listen on port " + port + ": ", 0), 0u)
        << second.failure;

    // A connect runs on or finishes at once; once its descriptor is
    // writable, connect_error() tells how it ended.
    const auto ended = [](const std::string& to) {
        const kv::tcp::Dialled d = kv::tcp::start_connect("127.0.0.1", to);
        EXPECT_GE(d.fd, 0) << d.error;
        pollfd p{d.fd, POLLOUT, 0};
        EXPECT_EQ(poll(&p, 1, 30'000), 1);
        const int error = kv::tcp::connect_error(d.fd);
        close(d.fd);
        return error;
    };
    EXPECT_EQ(ended(port), 0);
    close(first.fd);
    EXPECT_EQ(ended(port), ECONNREFUSED);

    EXPECT_EQ(kv::tcp::start_connect("127.0.0.1", "no port").error, EINVAL);
    EXPECT_EQ(kv::tcp::start_connect("no-such-host.invalid", port).error, EHOSTUNREACH);
}

// Every connection, dialled or accepted, carries the layer's bound on a
// peer gone without a word: keep-alive probes after 10 s of silence, four
// of them 5 s apart, and unacknowledged data ends it after 30 s.
TEST(Sockets, ConnectionsCarryTheBoundOnASilentPeer) {
    const std::string port = std::to_string(kv::testing::free_port());
    const kv::tcp::Listening l = kv::tcp::open_listening(port, kv::tcp::system_backlog());
    ASSERT_GE(l.fd, 0) << l.failure;
    const kv::tcp::Dialled d = kv::tcp::start_connect("127.0.0.1", port);
    ASSERT_GE(d.fd, 0) << d.error;
    const auto option = [&](int level, int name) {
        int value = -1;
        socklen_t len = sizeof value;
        EXPECT_EQ(getsockopt(d.fd, level, name, &value, &len), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 4);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 30'000);
    EXPECT_GE(kv::tcp::system_backlog(), 128);
    close(d.fd);
    close(l.fd);
}

}  // namespace
