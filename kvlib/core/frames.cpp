// The per-thread stack of call-chain frames.
#include "kvlib/core/frames.hpp"

#include <pthread.h>

#include <algorithm>
#include <vector>

#include "kvlib/core/assert.hpp"

namespace kv::core {

namespace {
thread_local std::vector<Frame> t_frames;
}

namespace detail {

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

std::span<const Frame> call_chain() {
    return t_frames;
}

void set_current_line(int line) {
    if (!t_frames.empty()) t_frames.back().line = line;
}

FrameGuard::FrameGuard(std::string_view name, int line) : index_(t_frames.size()) {
    t_frames.push_back(Frame{name, line});
}

FrameGuard::~FrameGuard() {
    KV_ASSERT(t_frames.size() == index_ + 1, "frames are popped in order");
    t_frames.pop_back();
}

void FrameGuard::set_line(int line) {
    t_frames[index_].line = line;
}

}  // namespace kv::core
