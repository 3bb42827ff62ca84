// The socket helpers of the TCP layer: the one rule for reading a port text,
// keep-alive, the listening socket, and the start and end of a connect that
// does not block. Plain POSIX calls over descriptors; they keep no state and
// print nothing, and every failure comes back as a value.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace kv::tcp {

// The port number written at the start of a port text, after leading
// blanks ("8080", "  8080 tcp"): 1 to 65535, or 0 when the text starts with
// no number or with one that is no port. Every caller that reads a port
// text reads it with this.
int port_number(std::string_view port_text);

// How long a connection whose peer is gone without a word (its host cut
// off, a link down) goes unnoticed, at most: every connection is probed
// after kKeepIdle of silence, kKeepCount times kKeepInterval apart, and data
// it sent that stays unacknowledged for kUserTimeout ends it too. Then the
// connection ends as a closed one does, its error ETIMEDOUT. A cut shorter
// than the user time-out (a network's hiccup) is carried over: the kernel
// sends again once the link is back, and nothing sent is lost.
inline constexpr std::chrono::seconds kKeepIdle{10};
inline constexpr std::chrono::seconds kKeepInterval{5};
inline constexpr int kKeepCount = 4;
inline constexpr std::chrono::seconds kUserTimeout{30};
inline constexpr std::chrono::seconds kDeadPeerBound = kUserTimeout;

// Switches keep-alive on for a connection, with the times above.
void set_keepalive(int fd);

// The largest listen backlog the system takes (net.core.somaxconn).
int system_backlog();

// A listening socket on every interface at the port of `port_text`, or the
// reason there is none, naming the port (no number, in use, no permission).
struct Listening {
    int fd = -1;  // -1: see failure
    std::string failure;
};
Listening open_listening(std::string_view port_text, int backlog);

// A connect to `address` (a host name or a dotted address, resolved over
// IPv4) at the port of `port_text` that does not block. It either finished
// at once, runs on (the descriptor becomes writable when it ends, and
// connect_error() then tells how), or failed before it started: no port
// number (EINVAL), a host that does not resolve (EHOSTUNREACH), or what the
// system said.
struct Dialled {
    int fd = -1;  // non-blocking, keep-alive on; -1 after a failure
    bool connected = false;
    int error = 0;  // why fd is -1
};
Dialled start_connect(std::string_view address, std::string_view port_text);

// How a connect that ran on ended: 0 for success, else its error.
int connect_error(int fd);

}  // namespace kv::tcp
