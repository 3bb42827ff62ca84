// A free port of 127.0.0.1 for the TCP tests and the benchmark: bound by
// the system, read back and released; and the start of the Python peers
// the tests run.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace kv::testing {

inline int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The Python peers' start (python3 -c PROGRAM PORT): the port, conn() to
// 127.0.0.1 on it, and line(s), which reads one line with its CR LF (what
// came before the peer closed, when it closed first).
inline const char* kPython = "/usr/bin/python3";
inline const std::string kPyPrelude = R"(
import socket, sys, time
port = int(sys.argv[1])
def conn():
    s = socket.create_connection(('127.0.0.1', port), timeout=5)
    return s
def line(s):
    b = b''
    while not b.endswith(b'\r\n'):
        c = s.recv(1)
        if not c: return b
        b += c
    return b
)";

}  // namespace kv::testing
