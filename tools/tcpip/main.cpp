// tcpip: the gateway server "TCPIP" that carries the TCP work of level-3
// clients on the shared tables of a directory (see gateway_server.hpp). It runs
// until SIGINT or SIGTERM, which end it through core's one ending with
// status 0: the instances' sockets closed, their threads joined, the table
// closed.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "errors/console_start.hpp"
#include "kvlib/core/console.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "tools/tcpip/gateway_server.hpp"

namespace {

// Turns the command line into a directory, a console path and a trace switch, then runs the
// gateway on the main thread until a signal arrives. The order of the set-up matters: signals are
// blocked and routed to a descriptor first, then the console is started, then the gateway is
// opened, and only then is its stop registered as a cleanup. After that the loop hands the signal
// descriptor to each pass, so that one wait covers both the gateway's work and the request to end.
constexpr const char* kHelp = R"(usage: tcpip [--shared DIR] [--console PATH] [--quiet]

The gateway server "TCPIP": level-3 clients on the shared tables of DIR send
it their TCP work over the exchange table KV2.DBF, and it connects, listens,
sends and receives for each of them with a TCP instance of its own. A
client whose TCP connection ends or fails is told with the veto
CONNECTION_LOST; at its start the gateway serves the requests waiting for it
and tells the clients of an earlier gateway that their connections are gone.
It enters itself in KV1.DBF as "TCPIP" for as long as it runs.

  --shared DIR     the shared directory (default: the content of VETOPATH.TXT
                   in the current directory, trimmed, else the current
                   directory)
  --console PATH   write the console (reports, trace lines) to PATH instead
                   of standard output
  --quiet          no trace lines of the TCP instances, only reports
  --help           this text

SIGINT or SIGTERM ends it with status 0.
)";

[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "tcpip: %s\nusage: tcpip [--shared DIR] [--console PATH] [--quiet]\n",
                 what.c_str());
    // The std::exit below keeps the [[noreturn]] promise should this call come back; callers rely
    // on it, since they go on to use argv[i] without another check.
    kv::core::end_program(2);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string shared, console_path;
    bool shared_given = false, quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--shared") {
            // The next argument is taken as the value whatever it looks like: "--shared --quiet"
            // names a directory "--quiet" and leaves the trace lines on.
            if (++i >= argc) usage_error("--shared needs a directory");
            shared = argv[i];
            shared_given = true;
        } else if (a == "--console") {
            if (++i >= argc) usage_error("--console needs a path");
            console_path = argv[i];
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            kv::core::end_program(0);
        } else {
            usage_error("unknown argument " + a);
        }
    }
    // Tests the flag and not the string, so that an explicit empty --shared still counts as given
    // and VETOPATH.TXT is not consulted.
    if (!shared_given) {
        const auto found = kv::dbf::read_veto_path_file(shared);
        if (found == kv::dbf::VetoPathFile::TooLong) usage_error(kv::dbf::veto_path_too_long());
    }

    // The signals are taken in the loop's one wait; blocked before any
    // thread starts, so that every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signal_fd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_fd < 0) {
        std::fprintf(stderr, "tcpip: signalfd: %s\n", std::strerror(errno));
        return 2;
    }

    kv::errors::ConsoleStart start;
    start.program = "tcpip";
    start.console_path = console_path;
    start.keys_from_stdin = false;
    start.exit_code = 1;
    if (!kv::errors::start_console_program(start).console) return 2;

    // Static, so that the cleanup lambda, which captures nothing, can name it and it outlives
    // main's frame.
    static std::unique_ptr<kv::tcpip::GatewayServer> gateway =
        kv::tcpip::GatewayServer::open(shared, !quiet);
    // open has already reported the reason on the console, so only the status is set here.
    if (!gateway) kv::core::end_program(1);
    kv::core::add_cleanup("stop the gateway", [] {
        if (gateway) gateway->stop();
    });

    for (;;) {
        // Built afresh for each pass, so revents starts at 0 and an earlier signal can't be seen
        // twice.
        pollfd sig{signal_fd, POLLIN, 0};
        gateway->pass(std::span<pollfd>(&sig, 1));
        signalfd_siginfo info;
        if ((sig.revents & POLLIN) && ::read(signal_fd, &info, sizeof info) == sizeof info) {
            kv::core::console().line(info.ssi_signo == SIGINT ? "TCPIP : SIGINT, ending"
                                                              : "TCPIP : SIGTERM, ending");
            kv::core::end_program(0);
        }
    }
}
