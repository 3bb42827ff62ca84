// Child processes for tests (see run_process.hpp).
#include "tests/support/run_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace kv::testing {

namespace {

// Forks; the child gets the pipes as its standard streams and runs `child`,
// which must not return.
ProcessResult run_child(const std::function<void()>& child, const std::string& input, int seconds) {
    ProcessResult r;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Without pipes nothing is started, and the result keeps its defaults: status -1, no output.
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return r;
    // Text still buffered at the fork would be copied into the child, and could be written a
    // second time from there.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // Should the test itself be killed (a time-out of the test runner),
        // the kernel ends the child too, instead of leaving it running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The child leads a process group of its own, so that kill(-pid) below reaches its
        // descendants as well.
        setpgid(0, 0);
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // A child that kept the write end of its own input would never read an end of file there.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        child();
        _exit(127);
    }
    // The parent drops the child's ends; holding the write ends itself, it would never see the
    // outputs close.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A child that stops reading its input then makes write fail, where the signal would end the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    // With no input the child reads end of file at once; poll skips an entry whose descriptor is
    // -1.
    if (input.empty()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
    char buf[4096];
    // Runs until both outputs are closed, not until the child exits: a descendant that inherited
    // them keeps the loop going up to the deadline.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            r.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(fds, 3, static_cast<int>(left)) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n <= 0 || written == input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    kill(-pid, SIGKILL);
    // A child killed at the deadline gives 128 + 9 = 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::string& cwd, int seconds) {
    return run_child(
        [&] {
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            // There is no PATH search, so argv[0] must be a path; when execv fails it returns, and
            // run_child ends the child with 127.
            execv(args[0], args.data());
        },
        input, seconds);
}

ProcessResult run_forked(const std::function<void()>& body, const std::string& input, int seconds) {
    return run_child(
        [&] {
            body();
            // _exit does not flush the stdio buffers, so what the body printed would be lost.
            std::fflush(stdout);
            std::fflush(stderr);
            _exit(99);
        },
        input, seconds);
}

}  // namespace kv::testing
