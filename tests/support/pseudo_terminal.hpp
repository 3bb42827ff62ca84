// A program on a pseudo-terminal, driven as a user at the keyboard would:
// keys typed, the screen's bytes waited for (each wait with a time limit),
// the line editor's hold of the terminal watched; the program is ended by
// its id (SIGKILL) when the test lets go of it.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kv::testing {

class Terminal {
  public:
    // Starts `program` with `args` in `cwd`, TERM=dumb and `env` added.
    Terminal(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd,
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            setenv("TERM", "dumb", 1);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool started() const { return pid_ > 0; }
    void type(const std::string& line) { press(line + "\r"); }
    void press(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads until what arrived since the last wait holds `text`; false after
    // the time limit. What arrived is in seen().
    bool wait_for(const std::string& text, int seconds = 20) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const std::size_t at = all_.find(text, mark_);
            if (at != std::string::npos) {
                seen_ = all_.substr(mark_, at + text.size() - mark_);
                mark_ = at + text.size();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                limit - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            all_.append(buf, static_cast<std::size_t>(n));
        }
        seen_ = all_.substr(mark_);
        return false;
    }
    const std::string& seen() const { return seen_; }
    // Waits until the line editor holds the terminal (canonical mode off),
    // or with `held` false until it gave it back to run a statement: a key
    // the editor must see (Ctrl-D, Ctrl-C at the prompt) typed before it
    // holds the terminal would be taken by the terminal's own line
    // discipline, and a Ctrl-C for a statement typed before the statement
    // runs would stop nothing.
    bool wait_for_line_editor(bool held = true, int seconds = 20) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < limit) {
            termios mode{};
            if (tcgetattr(master_, &mode) == 0 && !(mode.c_lflag & ICANON) == held) return true;
            usleep(1000);
        }
        return false;
    }
    // Waits until kvrun sleeps in a read of its terminal (the system call
    // it is in, number and first argument: read of descriptor 0). A Ctrl-C
    // meant to interrupt the editor's wait for keys must come then: one
    // while the editor still works on the keys before (echo, redraw) is
    // caught but ends no wait, and the test would wait in vain for the
    // prompt.
    bool wait_for_read_of_the_terminal(int seconds = 20) {
        const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < limit) {
            std::ifstream in(path);
            std::string number, fd;
            if (in >> number >> fd && number == "0" && fd == "0x0") return true;
            usleep(1000);
        }
        return false;
    }
    // Waits until kvrun sleeps in a timed wait (the system call it is in:
    // nanosleep or clock_nanosleep), as SLEEPMS does between its checks for
    // a stop. A Ctrl-C meant to end the sleep must come then: one that
    // arrives before SLEEPMS starts stops the statement before that call.
    bool wait_for_timed_sleep(int seconds = 20) {
        const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < limit) {
            std::ifstream in(path);
            long number = -1;
            if (in >> number && (number == SYS_clock_nanosleep
#ifdef SYS_nanosleep
                                 || number == SYS_nanosleep
#endif
                                 ))
                return true;
            usleep(1000);
        }
        return false;
    }
    // The exit status, waiting up to the time limit; -1 when still running.
    // What the child writes meanwhile is read, so that it never blocks.
    int status(int seconds = 20) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < limit) {
            int st;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            char buf[4096];
            pollfd p{master_, POLLIN, 0};
            // A closed terminal polls ready at once: wait a little all the same.
            if (poll(&p, 1, 10) <= 0 || read(master_, buf, sizeof buf) <= 0) usleep(1000);
        }
        return -1;
    }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string all_, seen_;
    std::size_t mark_ = 0;
};

}  // namespace kv::testing
