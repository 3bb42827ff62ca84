// kvrun processes for the exchange tests (see peers.hpp).
#include "tests/support/peers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/run_process.hpp"

// Runs kvrun on a generated script and follows its output through a pipe. The constructor writes
// the script and forks; the waits and finish pull text through read_some into one growing buffer,
// which the waits scan forward from a saved position. A descriptor of -1 means the output has
// ended, and finish relies on that to tell an ended child from one past its deadline. A separate
// helper lists a table's records through Python.
extern char** environ;

namespace kv::comm::testing {

// The scenario's lines are appended after this text, so they run with its routines and counters in
// place. TEXTS and TARGETS walk a list by calling themselves with i + 1 until i passes its length.
// In TICK, a position reached at pass 12 sets stop_at to 17, the pass that shuts down; the test
// for stop_at == 0 keeps later passes from moving it on.
const char* const kPrelude = R"KV(KV_ON()
KV_SVSP(ENV("KVX_DIR"))
KV_SVSL("2")
passes := 0
limit := 40000
stop_at := 0
stop_position := 0
ROUTINE("ME", {|| ALLTRIM(KV_SERVERS[KV_AS][1])})
ROUTINE("KIND", {|| IIF(KV_RTCON(), "request", IIF(KV_RTSD(), "data", IIF(KV_RTSV(), "veto", "none")))})
ROUTINE("VETO", {|name, res| KV_NEWVETO(name), KV_NEWCIRCUIT("SYS"), KV_NEWBRANCH("B"), KV_NRESIS(res)})
ROUTINE("TEXTS", {|ids, i| IIF(i > LEN(ids), "", " " + KV_VARS[ids[i]][8] + TEXTS(ids, i + 1))})
ROUTINE("DUMP", {|| KV_OPCH("IN"), PRINT(ME() + " IN:" + TEXTS(KV_SYSMEM[4], 1))})
ROUTINE("ON_REQUEST", {|| KV_ACCCON()})
ROUTINE("ON_DATA", {|| NIL})
ROUTINE("ON_VETO", {|| NIL})
ROUTINE("ON_PING", {|| NIL})
ROUTINE("ON_PASS", {|| NIL})
ROUTINE("ARRIVED", {|| PRINT(ME() + " " + KIND() + " pass " + SHOW(passes) + IIF(KV_RTCON(), " from " + ALLTRIM(KV_GSSNAME()), "")), ;
    IIF(KV_RTCON(), ON_REQUEST(), IIF(KV_RTSD(), ON_DATA(), ON_VETO()))})
ROUTINE("TARGETS", {|list, i| IIF(i > LEN(list), NIL, (KV_CONSERVER(list[i]), TARGETS(list, i + 1)))})
ROUTINE("SERVER", {|name, targets| KV_NEWSERVER(name, "Slave", "E" + name), ;
    KV_FLAG := 1, KV_FLAG2 := 1, KV_FLAG3 := 0, KV_NEWATOM("DATA"), KV_NEWSHELL("K"), KV_NEWSUBSHELL("S"), ;
    KV_FLAG := 4, KV_FLAG3 := 3, VETO("ARRIVAL", "ARRIVED"), VETO("PING", "PING"), VETO("PONG", "PONG"), VETO("STOP", "STOP"), ;
    KV_NEWCHANNEL("IN"), KV_NEWATOM("DATA"), KV_NEWSHELL("K"), KV_NEWSUBSHELL("S"), KV_RECVETO("ARRIVAL"), ;
    KV_NEWR("ARRIVED()", "Circuits\SYS\B\ARRIVED"), ;
    KV_NEWR("PING()", "Circuits\SYS\B\PING"), ;
    KV_NEWR("PONG()", "Circuits\SYS\B\PONG"), ;
    KV_NEWR("KV_SHUTDOWN()", "Circuits\SYS\B\STOP"), ;
    KV_FLAG3 := 4, KV_NEWCONNECTION("TO"), KV_CONSET("IN", 1), KV_CONSET("DATA", 5), KV_CONSET("K", 6), KV_CONSET("P", 7), KV_CONSET(name, 8), ;
    TARGETS(targets, 1), ;
    KV_FLAG3 := 2, KV_NEWCIRCUIT("MAIN"), KV_MSWITCH("ON"), KV_NEWBRANCH("M"), KV_BSWITCH("ON"), KV_NRESIS("TICK"), ;
    KV_NEWR("TICK()", "Circuits\MAIN\M\TICK")})
ROUTINE("PING", {|| PRINT(ME() + " PING"), ON_PING()})
ROUTINE("PONG", {|| PRINT(ME() + " PONG"), ON_PONG()})
ROUTINE("ON_PONG", {|| NIL})
ROUTINE("CONNECT", {|| KV_SCC("DATA", "K", "P", ME()), KV_CCONNECT()})
ROUTINE("TICK", {|| passes := passes + 1, IIF(passes == 1, PRINT(ME() + " ready " + SHOW(KV_SERVERS[KV_AS][27])), NIL), ON_PASS(), ;
    IIF(passes >= limit, (PRINT(ME() + " pass limit"), KV_SHUTDOWN()), NIL), ;
    IIF(stop_position > 0 .AND. KV_SERVERS[KV_AS][27] >= stop_position .AND. stop_at == 0, stop_at := passes + 5, NIL), ;
    IIF(passes == stop_at, KV_SHUTDOWN(), NIL), SLEEPMS(0.2)})
ROUTINE("RUN", {|| KV_FIREON()})
)KV";

Peer::Peer(const std::string& kvrun, const std::string& dir, const std::string& name,
           const std::string& script, const std::vector<std::string>& env) {
    const std::string file = dir + "/" + name + ".kv";
    std::ofstream(file) << kPrelude << script << "\n";
    int fds[2];
    // The copies dup2 makes on 1 and 2 lack the close-on-exec flag and survive execve, while the
    // pipe's own ends do not leak into executed programs. A write end left open elsewhere would
    // hide the end of output from the reader. If no pipe can be made, the waits answer false and
    // finish -1.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // Put together before the fork and handed to execve, so the test's own environment stays
    // unchanged.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("KVX_DIR=" + dir);
    env_text.insert(env_text.end(), env.begin(), env.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Ended by the kernel with the test, should the test be killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::chdir(dir.c_str());
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = {kvrun, "--errorlog", dir + "/" + name + ".htm", file};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    pid_ = pid;
    fd_ = fds[0];
}

Peer::~Peer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
}

// False means either that the time is up, with the descriptor still open, or that the output ended
// or failed, with the descriptor closed and set to -1.
bool Peer::read_some(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    out_.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool Peer::wait_for(const std::string& line, std::chrono::seconds limit) {
    return wait_until(line, true, limit);
}

bool Peer::wait_for_prefix(const std::string& prefix, std::chrono::seconds limit) {
    return wait_until(prefix, false, limit);
}

// A line is tested once it is complete and then passed over for good, so successive waits must
// follow the order of printing. With "A ready 1" and "A PING" in the buffer, the prefix "A ready "
// compares 8 characters and moves the position to 10; the whole line "A PING" then compares 6
// characters from there.
bool Peer::wait_until(const std::string& text, bool whole_line, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::size_t end;
        while ((end = out_.find('\n', scanned_)) != std::string::npos) {
            const std::size_t length = whole_line ? end - scanned_ : text.size();
            const bool found = (whole_line || end - scanned_ >= text.size()) &&
                               out_.compare(scanned_, length, text) == 0;
            scanned_ = end + 1;
            if (found) return true;
        }
        if (!read_some(deadline)) return false;
    }
}

// Drains the pipe before reaping, since a child blocked on a full pipe would not end. A second
// call answers -1, as the id is cleared.
int Peer::finish(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fd_ >= 0 && read_some(deadline)) {
    }
    if (pid_ <= 0) return -1;
    if (fd_ >= 0) {  // the deadline passed
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> Peer::lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::vector<std::string> dbfread_records(const std::string& table) {
    static const char* const kDump = R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], raw=True)
for kind, records in (("L", t), ("D", t.deleted)):
    for r in records:
        sys.stdout.buffer.write(kind.encode() + b"|" + b"|".join(v.strip() for v in r.values()) + b"\n")
)";
    const auto r = kv::testing::run_process({"/usr/bin/python3", "-c", kDump, table}, "", "", 60);
    std::vector<std::string> out;
    // A failed run adds its error text to the lines, so a comparison with expected records shows
    // the cause.
    std::istringstream in(r.out + (r.status == 0 ? "" : "dbfread failed: " + r.err));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace kv::comm::testing
