// The event loop of the TCP layer: the one place where a pass waits, and
// the shared wait that runs one pass of many layer instances with a single
// poll over all their descriptors and the caller's own. The loop owns the
// poll list and knows which slice of it is whose; an instance only ever
// sees its own slice.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

namespace kv::tcp {

using Clock = std::chrono::steady_clock;

class Layer;

// Waits for any of `fds` until `until` at the latest. After an interrupted
// wait every revents is 0: nothing happened.
void wait_for_io(std::span<pollfd> fds, Clock::time_point until);

class EventLoop {
  public:
    // One pass of each instance, with one wait shared by all of them: each
    // takes its hand-overs and says what it waits for, the wait ends at the
    // earliest time any of them has (at once when one has work already, or
    // when nothing at all can wake it), each takes what the wait reported,
    // then each does its work, in the order given. `also` are the caller's
    // descriptors, waited for in the same wait; their revents are set when
    // it returns.
    //
    // What a pass costs beyond its work: no poll at all while lines are
    // buffered and no connection is polled (each has a line waiting, or
    // nothing to send) and the caller gave no descriptors: nothing could be
    // ready sooner, and hand-overs are seen without the eventfd. One clock
    // read, after the wait, for every stamp and time-out of the pass (a
    // second, before it, only when it waits with a handshake or a connect
    // under way). No allocation once the list has grown to its size.
    void pass(std::span<Layer* const> layers, int wait_ms, std::span<pollfd> also = {});

  private:
    std::vector<pollfd> fds_;
    // Where each instance's slice of fds_ begins, and one more entry where
    // the last one ends.
    std::vector<std::size_t> begins_;
};

}  // namespace kv::tcp
