// The acceptor of the TCP layer: the listening socket, the one thread that
// accepts on it, and the queue that hands each new connection over to the
// thread that owns the layer, with an eventfd that ends that thread's wait.
// The only code of the layer that runs off the owner's thread.
//
// Thread contract. The accept thread does nothing but accept: it touches the
// listening descriptor, the descriptors it accepts (until it queues them),
// the queue and the stopping flag (both under mu_ only), the pending flag,
// which it sets after everything it queues, and the eventfd, which it writes
// after each hand-over it queues. It never prints, never
// calls back into the layer and never touches the store: its console lines
// and failures travel in the queue as texts, for the owner to print and
// report. Everything else here (listen_on, start, take, stop) runs on the
// owner's thread. There is at most one accept thread; it stays waiting for
// the next client after each hand-over, and while the queue is full it waits
// for room instead of accepting, so the kernel's backlog holds the rest.
// stop() wakes it with shutdown() on the listening socket (closing alone
// would leave it blocked in accept), joins it, then closes the socket and
// every descriptor still queued.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::tcp {

// One thing the accept thread queued: a new connection with the console
// lines that go with it, or only console lines, or a failure of accept.
struct Handover {
    int fd = -1;  // -1: a failure, or only console lines
    std::vector<std::string> lines;
    std::string failure;
};

class Acceptor {
  public:
    // Hand-overs the owner has not taken yet, at most.
    static constexpr std::size_t kQueueLimit = 256;

    Acceptor();
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // Takes over a listening socket; one taken before is stopped and closed
    // first, with its thread.
    void listen_on(int listen_fd);
    bool listening() const { return listen_fd_ >= 0; }
    // Starts the accept thread on the listening socket, unless there is
    // none or a thread was started on it already (one that ended after a
    // failure is not started again).
    void start();
    // The descriptor the owner's wait watches: readable once a connection is
    // queued, until clear_wake().
    int wake_fd() const { return wake_fd_; }
    // Takes the wake; for when the wait said the eventfd is readable, and
    // before the take() that follows. The wake is taken before the queue: a
    // hand-over queued in between writes the eventfd again and ends the next
    // wait, where taking the wake after the queue would swallow its wake and
    // leave it queued for a whole wait (longer than a client waits for its
    // answer).
    void clear_wake();
    // Every queued hand-over, oldest first; nothing, without taking the
    // lock, while nothing was queued since the last take. (The thread sets
    // the pending flag after its push, and take() clears it before it looks
    // at the queue: a push it misses sets the flag again for the next take.)
    std::vector<Handover> take();
    // Ends the thread, closes the listening socket and the descriptors
    // still queued. Safe to call more than once.
    void stop();

  private:
    void accept_loop(int listen_fd);
    // Queues a connection, waiting for room; false once stopping.
    bool hand_over(Handover h);
    // Queues console lines or a failure, when there is room; under mu_.
    void queue_note(Handover h);

    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::thread thread_;
    std::mutex mu_;  // guards queue_ and stopping_
    std::vector<Handover> queue_;
    bool stopping_ = false;
    std::atomic<bool> pending_{false};  // queued since the last take()
    std::condition_variable room_;      // the queue has room again, or stopping_
};

}  // namespace kv::tcp
