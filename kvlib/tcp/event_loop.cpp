// The event loop (see event_loop.hpp).
#include "kvlib/tcp/event_loop.hpp"

#include <algorithm>

#include "kvlib/tcp/layer.hpp"

namespace kv::tcp {

namespace {

// The longest single wait: a caller's larger wait is a series of these.
constexpr long long kLongestWaitMs = 60'000;

void poll_for(std::span<pollfd> fds, int ms) {
    if (::poll(fds.data(), fds.size(), ms) < 0) {
        for (pollfd& p : fds) p.revents = 0;  // EINTR: nothing happened
    }
}

int wait_ms_until(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, kLongestWaitMs));
}

}  // namespace

void wait_for_io(std::span<pollfd> fds, Clock::time_point until) {
    poll_for(fds, wait_ms_until(until));
}

void EventLoop::pass(std::span<Layer* const> layers, int wait_ms, std::span<pollfd> also) {
    fds_.clear();
    begins_.clear();
    // The earliest end of a handshake's or a connect's wait; max: none.
    Clock::time_point until = Clock::time_point::max();
    bool ready = false;            // a line or an answer is buffered already
    bool watched = !also.empty();  // a polled descriptor could bring more
    bool waitable = watched;       // something could end a wait at all
    for (Layer* l : layers) {
        l->begin_pass();
        begins_.push_back(fds_.size());
        ready = l->prepare_poll(fds_, until) || ready;
        watched = watched || l->polls_connections();
        waitable = waitable || l->can_be_woken();
    }
    const std::size_t layers_end = fds_.size();
    begins_.push_back(layers_end);
    fds_.insert(fds_.end(), also.begin(), also.end());
    // With work buffered and no descriptor polled but the wakes, there is no
    // poll at all: a hand-over is seen by its pending flag at the next pass,
    // and nothing else could be ready sooner. With nothing that could wake
    // the wait, there is nothing to wait for.
    if (watched || (!ready && waitable)) {
        int ms = 0;
        if (!ready) {
            ms = static_cast<int>(std::min<long long>(wait_ms < 0 ? 0 : wait_ms, kLongestWaitMs));
            if (until != Clock::time_point::max()) ms = std::min(ms, wait_ms_until(until));
        }
        poll_for(fds_, ms);
    }
    for (std::size_t i = 0; i < also.size(); ++i) also[i].revents = fds_[layers_end + i].revents;
    // The one clock read of a pass that moves lines: every stamp and time-out
    // of the rest of the pass uses it.
    const Clock::time_point now = Clock::now();
    const std::span<const pollfd> all(fds_);
    for (std::size_t i = 0; i < layers.size(); ++i)
        layers[i]->absorb_poll(all.subspan(begins_[i], begins_[i + 1] - begins_[i]), now);
    for (Layer* l : layers) l->run_pass();
}

}  // namespace kv::tcp
