// The acceptor (see acceptor.hpp for its thread contract).
#include "kvlib/tcp/acceptor.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "kvlib/tcp/sockets.hpp"

namespace kv::tcp {

namespace {
// How long the thread waits before it accepts again after running out of
// descriptors or memory.
constexpr std::chrono::milliseconds kRetryWait{100};
}  // namespace

Acceptor::Acceptor() {
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Acceptor::~Acceptor() {
    stop();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void Acceptor::listen_on(int listen_fd) {
    stop();
    listen_fd_ = listen_fd;
}

void Acceptor::start() {
    if (thread_.joinable() || listen_fd_ < 0) return;
    thread_ = std::thread([this, fd = listen_fd_] { accept_loop(fd); });
}

void Acceptor::stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    room_.notify_all();
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    std::vector<Handover> left;
    {
        std::lock_guard<std::mutex> lock(mu_);
        left.swap(queue_);
        stopping_ = false;
    }
    for (Handover& h : left)
        if (h.fd >= 0) ::close(h.fd);
}

void Acceptor::clear_wake() {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
}

std::vector<Handover> Acceptor::take() {
    std::vector<Handover> got;
    if (!pending_.load(std::memory_order_acquire)) return got;
    pending_.store(false, std::memory_order_seq_cst);
    {
        std::lock_guard<std::mutex> lock(mu_);
        got.swap(queue_);
    }
    room_.notify_all();
    return got;
}

// Runs on the accept thread.
bool Acceptor::hand_over(Handover h) {
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [this] { return stopping_ || queue_.size() < kQueueLimit; });
    if (stopping_) {
        if (h.fd >= 0) ::close(h.fd);
        return false;
    }
    queue_.push_back(std::move(h));
    pending_.store(true, std::memory_order_release);
    lock.unlock();
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    return true;
}

// Runs on the accept thread, under mu_. Notes wake no wait: the owner takes
// them at its next pass.
void Acceptor::queue_note(Handover h) {
    if (queue_.size() >= kQueueLimit) return;
    queue_.push_back(std::move(h));
    pending_.store(true, std::memory_order_release);
}

// Runs on the accept thread.
void Acceptor::accept_loop(int listen_fd) {
    // What the thread queues besides connections (its console lines, its
    // failures) stays within the queue's bound too, and a failure that
    // repeats is reported once, until an accept succeeds again.
    bool announce = true;
    std::string last_failure;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopping_) return;
            if (announce) queue_note(Handover{-1, {"before accept"}, {}});
            announce = false;
        }
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            std::unique_lock<std::mutex> lock(mu_);
            if (stopping_) return;
            if (e == EINTR || e == ECONNABORTED || e == EAGAIN) continue;
            std::string failure = std::string("accept failed: ") + std::strerror(e);
            if (failure != last_failure && queue_.size() < kQueueLimit) {
                last_failure = failure;
                queue_note(Handover{-1, {}, std::move(failure)});
            }
            // Out of descriptors or memory passes; anything else (the socket
            // is no longer listening) ends the thread.
            const bool passes = e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
            if (passes) room_.wait_for(lock, kRetryWait, [this] { return stopping_; });
            if (!passes || stopping_) return;
            continue;
        }
        set_keepalive(fd);
        if (!hand_over(Handover{fd, {"after accept", "Send welcome"}, {}})) return;
        announce = true;
        last_failure.clear();
    }
}

}  // namespace kv::tcp
