// Programs in the background for tests (see background_process.hpp).
#include "tests/support/background_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/files.hpp"

namespace kv::testing {

// Starts a program with its output and error going to one file, then watches that file and the
// child's state as the test asks. The process id is the shared state: it stays positive until
// finish reaps the child and sets it to -1, after which the destructor and signal leave that
// number alone. Waiting for output does not reap, so finish can still report the status
// afterwards.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& args,
                                     const std::filesystem::path& dir,
                                     const std::filesystem::path& out,
                                     const std::vector<std::pair<std::string, std::string>>& env)
    : out_(out) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Should the test itself be killed (a time-out of the test runner),
        // the kernel ends the program too, instead of leaving it running.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Opened before the chdir below, so a relative path counts from the test's directory.
        // Descriptors 1 and 2 share one file offset, so neither stream overwrites the other.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        // Status 126 marks a directory that could not be entered, 127 below a program that could
        // not be executed.
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

int BackgroundProcess::finish(std::chrono::seconds limit) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (pid_ > 0) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

void BackgroundProcess::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

// SIGKILL gives 128 + 9 = 137, but a program that had already ended keeps its own status, and one
// already reaped gives -1.
int BackgroundProcess::kill() {
    signal(SIGKILL);
    return finish();
}

std::string BackgroundProcess::output() const {
    return read_file(out_);
}

bool BackgroundProcess::wait_for_output(const std::string& part, std::chrono::seconds limit) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (output().find(part) != std::string::npos) return true;
        // Ended (looked at without reaping it, for finish): what it wrote
        // is all there will be.
        siginfo_t info{};
        // The file is read once more after the end is seen, because `part` may have been written
        // between the read above and the exit.
        if (pid_ <= 0 ||
            (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == pid_))
            return output().find(part) != std::string::npos;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

}  // namespace kv::testing
