// The socket helpers (see sockets.hpp).
#include "kvlib/tcp/sockets.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kvlib/core/text.hpp"
#include "kvlib/core/value.hpp"

namespace kv::tcp {

// Zero means "no port", which works because valid ports start at 1: "8080" gives 8080, while "0"
// and "65536" give 0.
int port_number(std::string_view port_text) {
    std::int64_t n = 0;
    if (!core::text_to_number(port_text).whole_number(n) || n < 1 || n > 65535) return 0;
    return static_cast<int>(n);
}

// Results are not checked: an option the system refuses does not stop the connection from being
// used.
void set_keepalive(int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // Probes after kKeepIdle of silence, kKeepCount of them kKeepInterval
    // apart; and sent data left unacknowledged for kUserTimeout ends the
    // connection too (keep-alive alone only probes an idle one).
    const int idle = static_cast<int>(kKeepIdle.count());
    const int interval = static_cast<int>(kKeepInterval.count());
    const int count = kKeepCount;
    // This option takes milliseconds, unlike the idle time and interval, which are in seconds.
    const unsigned timeout = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kUserTimeout).count());
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}

int system_backlog() {
    // The kernel cuts a listen backlog to this; a smaller one makes a burst
    // of connects wait for SYN retries, seconds each.
    std::FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re");
    // Stays 0 if the file cannot be opened or read as a number, and SOMAXCONN is used then.
    int n = 0;
    if (f) {
        if (std::fscanf(f, "%d", &n) != 1) n = 0;
        std::fclose(f);
    }
    return n > 0 ? n : SOMAXCONN;
}

// On success the caller owns the descriptor; on failure it is -1 and the text says why.
Listening open_listening(std::string_view port_text, int backlog) {
    const int port = port_number(port_text);
    if (port == 0) return {-1, "port \"" + std::string(port_text) + "\" has no port number"};
    const std::string name = "port " + std::to_string(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {-1, "cannot make a socket for " + name + ": " + std::strerror(errno)};
    int on = 1;
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        ::listen(fd, backlog) < 0) {
        // Saved first, since close() may change errno.
        const int e = errno;
        ::close(fd);
        return {-1, "cannot listen on " + name + ": " + std::strerror(e)};
    }
    return {fd, {}};
}

// Three outcomes: connected at once, still in progress with an open descriptor, or -1 with an
// error number.
Dialled start_connect(std::string_view address, std::string_view port_text) {
    const int port = port_number(port_text);
    if (port == 0) return {-1, false, EINVAL};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string host(address);
    // The lookup itself blocks; only the connect does not. Its failure codes are not errno values,
    // so one errno value is returned for them all.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return {-1, false, EHOSTUNREACH};
    // Copied before the list is freed. The AF_INET hint makes the cast valid, and the first
    // address found is used.
    sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return {-1, false, errno};
    set_keepalive(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return {fd, true, 0};
    // The connect goes on in the background; once the socket is writable, connect_error() tells
    // how it ended.
    if (errno == EINPROGRESS) return {fd, false, 0};
    const int e = errno;
    ::close(fd);
    return {-1, false, e};
}

// Zero means connected. Reading SO_ERROR also clears it, so the result must be kept from the first
// call.
int connect_error(int fd) {
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
    return error;
}

}  // namespace kv::tcp
