// The gateway between three processes: lines a second from a level-3
// client through tcpip to a level-4 server whose handler does nothing, and
// the median round trip of one line (the client sends, the server answers
// with KV_CSD, the client's input channel holds it), each beside the same
// client and server talking at level 2 (the exchange table alone) and at
// level 4 (TCP alone) in the same run. Times are taken here, from the
// moment a process's output line arrives.
//
//   bench_gateway [lines] [round trips]     (default 20,000 and 200)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/loopback.hpp"
#include "tests/support/script_parts.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kv::testing::script;

// A process whose standard output is read here, line by line, each line
// with the time it arrived.
class Proc {
  public:
    Proc(const std::vector<std::string>& args, const fs::path& dir) {
        int fds[2];
        if (pipe(fds) != 0) std::exit(1);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Proc() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    // The time the next line beginning with `prefix` arrived; false after
    // `seconds`.
    bool wait_for(const std::string& prefix, Clock::time_point& at, int seconds = 120) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            std::size_t nl;
            while ((nl = buf_.find('\n')) != std::string::npos) {
                const std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    at = stamp_;
                    return true;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char b[4096];
            const ssize_t n = read(fd_, b, sizeof b);
            if (n <= 0) return false;
            stamp_ = Clock::now();
            buf_.append(b, static_cast<std::size_t>(n));
        }
    }
    void terminate() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buf_;
    Clock::time_point stamp_{};
};

// The server: counts data lines ("first" at the first, "done" at LINES),
// answers each with KV_CSD("pong") when ECHO; accepts every request.
const std::string kServer = R"KV(
KV_ON()
KV_NEWSERVER("S", "Slave", "000")
KV_SVSP(DIR)
KV_SVSL(LEVEL)
)KV" + receiving_part() + "KV_FLAG := 0\n" +
                            kMainCircuit + R"KV(KV_DSAP("S", "127.0.0.1", PORT)
got := 0
ROUTINE("H", {|k| k := KV_SERVERS[KV_AS][25], IIF(k == 1, KV_ACCCON(), IIF(k == 2, ;
    (got := got + 1, IIF(got == 1, PRINT("first"), NIL), IIF(got == LINES, PRINT("done"), NIL), IIF(ECHO, KV_CSD("pong"), NIL)), NIL))})
ROUTINE("M", {|| NIL})
KV_NEWR("M()", "MAIN")
IIF(LEVEL == "4", KV_STARTBIND(), NIL)
PRINT("bound")
KV_FIREON()
)KV";

// The client at LEVEL ("2", "3" or "4"): LINES data lines as fast as it can
// send them, or ROUNDS round trips, printing "rt" after each answer.
const std::string kClient = R"KV(
KV_ON()
KV_NEWSERVER("C", "Slave", "001")
KV_SVSP(DIR)
KV_SVSL(LEVEL)
)KV" + kVetoDefinitions + veto("RECV", "H") +
                            receiving_veto("RECV") + veto_handler("H") + R"KV(got := 0
ROUTINE("H", {|| IIF(KV_SERVERS[KV_AS][25] == 2, got := got + 1, NIL)})
)KV" + connection("CON", {{"X", 5}, {"Y", 6}, {"Z", 7}, {"CON", 8}}, "\"S\"") +
                            R"KV(KV_FLAG := 0
KV_FLAG3 := 0
KV_DSAP("S", "127.0.0.1", PORT)
KV_SCC("X", "Y", "Z", "CON")
KV_CCONNECT()
PRINT("connected")
FOR("i", 1, LINES, {|| KV_CSD("a line of data for the gateway bench, fifty bytes")})
FOR("r", 1, ROUNDS, {|n| n := got + 1, KV_CSD("ping"), WHILE({|| got < n}, {|| KV_CVSER()}), PRINT("rt")})
PRINT("end")
WHILE({|| .T.}, {|| SLEEPMS(50)})
)KV";

struct Figures {
    double lines_per_s = 0;
    double median_ms = 0, mean_ms = 0, worst_ms = 0;
};

fs::path g_dir;
std::string g_kvrun, g_tcpip;

std::unique_ptr<Proc> kvrun(const std::string& name, const std::string& script) {
    const fs::path file = g_dir / (name + ".kv");
    std::ofstream(file) << script;
    return std::make_unique<Proc>(std::vector<std::string>{"/usr/bin/stdbuf", "-oL", g_kvrun,
                                                           "--console", "/dev/null", file.string()},
                                  g_dir);
}

std::string vars(const std::string& level, int port, int lines, int rounds, bool echo) {
    return "DIR := \"" + g_dir.string() + "\"\nLEVEL := \"" + level + "\"\nPORT := \"" +
           std::to_string(port) + "\"\nLINES := " + std::to_string(lines) +
           "\nROUNDS := " + std::to_string(rounds) + "\nECHO := " + (echo ? ".T." : ".F.") + "\n";
}

// One run: the server, the gateway at level 3, the client.
bool run(const std::string& level, int lines, int rounds, Figures& f) {
    std::error_code ec;
    fs::remove(g_dir / "KV2.DBF", ec);
    fs::remove(g_dir / "KV1.DBF", ec);
    const int port = kv::testing::free_port();
    std::unique_ptr<Proc> gateway;
    Clock::time_point t0, t1;
    if (level == "3") {
        gateway =
            std::make_unique<Proc>(std::vector<std::string>{"/usr/bin/stdbuf", "-oL", g_tcpip,
                                                            "--shared", g_dir.string(), "--quiet"},
                                   g_dir);
        if (!gateway->wait_for("TCPIP gateway on", t0, 30)) return false;
    }
    const std::string server_level = level == "2" ? "2" : "4";
    auto server = kvrun("server" + level, vars(server_level, port, lines, 0, rounds > 0) + kServer);
    if (!server->wait_for("bound", t0, 30)) return false;
    auto client = kvrun("client" + level, vars(level, port, lines, rounds, false) + kClient);
    if (!client->wait_for("connected", t0, 30)) return false;
    if (lines > 0) {
        if (!server->wait_for("first", t0) || !server->wait_for("done", t1)) return false;
        f.lines_per_s = (lines - 1) / std::chrono::duration<double>(t1 - t0).count();
    }
    if (rounds > 0) {
        // Lines that arrive in one read share its time, so a median of
        // nearly 0 means round trips faster than this side reads; the mean
        // over all of them is the figure to compare then.
        std::vector<double> ms;
        Clock::time_point first, prev, at;
        for (int r = 0; r < rounds; ++r) {
            if (!client->wait_for("rt", at)) return false;
            if (r == 0) first = at;
            if (r > 0) ms.push_back(std::chrono::duration<double, std::milli>(at - prev).count());
            prev = at;
        }
        std::sort(ms.begin(), ms.end());
        f.median_ms = ms[ms.size() / 2];
        f.worst_ms = ms.back();
        f.mean_ms = std::chrono::duration<double, std::milli>(prev - first).count() / (rounds - 1);
    }
    client.reset();
    server.reset();
    if (gateway) gateway->terminate();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    char tmpl[] = "/tmp/bench_gateway.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    // Output lines are timed as they arrive: every process writes them
    // line-buffered (stdbuf), not in blocks.
    g_dir = tmpl;
    g_kvrun = KVRUN_PATH;
    g_tcpip = TCPIP_PATH;
    std::printf("%-28s %10s %26s %10s\n", "", "lines/s", "round trip ms median/mean", "worst");
    int status = 0;
    for (const char* level : {"2", "3", "4"}) {
        Figures a, b;
        if (!run(level, lines, 0, a) || !run(level, 0, rounds, b)) {
            std::printf("level %s: a process did not answer in time\n", level);
            status = 1;
            continue;
        }
        const std::string what = std::string("level ") + level +
                                 (std::string(level) == "3"   ? " (through tcpip)"
                                  : std::string(level) == "2" ? " (exchange table)"
                                                              : " (TCP)");
        std::printf("%-28s %10.0f %17.2f / %6.2f %10.2f\n", what.c_str(), a.lines_per_s,
                    b.median_ms, b.mean_ms, b.worst_ms);
    }
    std::printf("targets at level 3: at least 5,000 lines/s, median round trip under 10 ms\n");
    fs::remove_all(g_dir);
    return status;
}
