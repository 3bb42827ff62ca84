// The event loop (see event_loop.hpp).
#include "kvlib/tcp/event_loop.hpp"

#include <algorithm>

#include "kvlib/tcp/layer.hpp"

namespace kv::tcp {

void wait_for_io(std::span<pollfd> fds, Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const int ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
    if (::poll(fds.data(), fds.size(), ms) < 0) {
        for (pollfd& p : fds) p.revents = 0;  // EINTR: nothing happened
    }
}

void EventLoop::pass(std::span<Layer* const> layers, int wait_ms, std::span<pollfd> also) {
    fds_.clear();
    begins_.clear();
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
    bool ready = false, waitable = !also.empty();
    for (Layer* l : layers) {
        l->begin_pass();
        begins_.push_back(fds_.size());
        l->prepare_poll(fds_, until);
        ready = ready || l->work_waiting();
        // With no socket at all there is nothing to wait for.
        waitable = waitable || l->can_be_woken();
    }
    const std::size_t layers_end = fds_.size();
    begins_.push_back(layers_end);
    fds_.insert(fds_.end(), also.begin(), also.end());
    if (ready || !waitable) until = Clock::now();
    wait_for_io(fds_, until);
    for (std::size_t i = 0; i < also.size(); ++i) also[i].revents = fds_[layers_end + i].revents;
    const std::span<const pollfd> all(fds_);
    for (std::size_t i = 0; i < layers.size(); ++i)
        layers[i]->absorb_poll(all.subspan(begins_[i], begins_[i + 1] - begins_[i]));
    for (Layer* l : layers) l->run_pass();
}

}  // namespace kv::tcp
