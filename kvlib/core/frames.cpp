// The per-thread stack of call-chain frames.
#include "kvlib/core/frames.hpp"

#include <pthread.h>

#include <algorithm>

#include "kvlib/core/assert.hpp"

namespace kv::core {

namespace detail {

constinit thread_local FrameStack t_frames;

namespace {
// Frees this thread's frames when the thread ends.
struct FrameStackOwner {
    ~FrameStackOwner() {
        delete[] t_frames.data;
        t_frames = FrameStack{};
    }
};
}  // namespace

void FrameStack::grow() {
    thread_local FrameStackOwner owner;  // set up by the first growth of each thread
    (void)owner;
    const std::size_t wanted = capacity == 0 ? 64 : capacity * 2;
    Frame* bigger = new Frame[wanted];
    std::copy(data, data + size, bigger);
    delete[] data;
    data = bigger;
    capacity = wanted;
}

thread_local std::uintptr_t t_stack_limit = 0;

// The stack grows down from its top: the limit is its lowest address plus
// the reserve. When the bounds cannot be read, the limit is 1 and only the
// call depth guards the stack.
std::uintptr_t find_stack_limit() {
    std::uintptr_t limit = 1;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size > 0) {
            const std::size_t reserve =
                std::clamp<std::size_t>(size / 4, std::size_t{256} << 10, std::size_t{4} << 20);
            if (reserve < size) limit = reinterpret_cast<std::uintptr_t>(low) + reserve;
        }
        pthread_attr_destroy(&attr);
    }
    t_stack_limit = limit;
    return limit;
}

}  // namespace detail

void set_current_line(int line) {
    if (detail::t_frames.size != 0) detail::t_frames.data[detail::t_frames.size - 1].line = line;
}

void FrameGuard::set_line(int line) {
    detail::t_frames.data[index_].line = line;
}

}  // namespace kv::core
