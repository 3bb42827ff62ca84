// Shared set-up of the table layer tests: a fresh temporary directory, an
// error hook that records errors instead of ending the process, every work
// area closed afterwards, helpers that build table bytes by hand, and child
// processes (the peer) that a test reads and ends by their id.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/dbf/dbf.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "tests/support/files.hpp"

namespace kv::dbf::testing {

namespace fs = std::filesystem;

using kv::testing::read_file;
using kv::testing::write_file;

// A child process with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    bool finished = false;
};

// Ends the child by its id when the test leaves the scope early (a failed
// assertion) without having waited for it.
struct EndsWithTheScope {
    Child& child;
    ~EndsWithTheScope() {
        if (child.pid <= 0 || child.finished) return;
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
        ::close(child.out);
    }
};

inline Child spawn(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// What a write lock of `length` bytes (0: to the end) from `start` of the
// file would meet, as another open of it sees it (F_OFD_GETLK): l_type
// F_UNLCK when nothing is in the way, else the lock that is; -1 when the
// file cannot be asked.
inline struct flock lock_in_the_way(const std::string& path, std::int64_t start,
                                    std::int64_t length = 0) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fcntl(fd, F_OFD_GETLK, &probe) != 0) probe.l_type = -1;
    if (fd >= 0) ::close(fd);
    return probe;
}

// Reads until end of output; the child's exit status (128 + signal).
inline int finish(Child& c, std::string& out) {
    char buf[4096];
    for (ssize_t n; (n = ::read(c.out, buf, sizeof buf)) > 0;) out.append(buf, n);
    ::close(c.out);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    c.finished = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class TableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        errors.clear();
        core::set_error_hook([this](const core::ErrorRecord& e) {
            errors.push_back(e);
            core::Value quiet;
            return core::quiet_error_result(e, quiet) ? quiet : core::Value();
        });
    }
    void TearDown() override {
        close_all();
        set_lock_wait(std::chrono::milliseconds(2000));
        core::set_error_hook(nullptr);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // The message of every error reported so far, one a line.
    std::string messages() const {
        std::string m;
        for (const auto& e : errors) m += core::error_message(e) + "\n";
        return m;
    }

    kv::testing::TempDir temp_dir{"kv-dbf-"};
    const std::string dir{temp_dir.path()};
    std::vector<core::ErrorRecord> errors;
};

}  // namespace kv::dbf::testing
