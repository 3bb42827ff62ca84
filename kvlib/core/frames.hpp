// Call-chain frames: every active routine has a frame holding its name and
// the line of the statement it is executing, on a per-thread stack. The
// error handler walks them from the failing routine outwards. A frame's name
// is a view: whoever pushes a frame keeps the name alive until it is popped.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kvlib/core/assert.hpp"

namespace kv::core {

struct Frame {
    std::string_view name;
    int line = 0;
};

namespace detail {
// The frames of this thread. Every routine call pushes and pops one and asks
// how deep it is, so that is inline; and the stack is a plain array with
// nothing to construct or destroy, so that reaching it from another file
// costs no per-thread setup call. Its memory is freed at the thread's end
// by an owner the first growth sets up (frames.cpp).
struct FrameStack {
    Frame* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    void grow();
};
extern thread_local constinit FrameStack t_frames;
}  // namespace detail

// The frames of this thread, outermost first.
inline std::span<const Frame> call_chain() {
    return {detail::t_frames.data, detail::t_frames.size};
}

// Sets the line of the innermost frame (no-op when there is none).
void set_current_line(int line);

// How deep routine calls may nest before the evaluator reports an error
// instead of running out of stack.
constexpr std::size_t kMaxCallDepth = 1000;

// True when this thread's stack has less room left than a runtime error's
// report needs (a quarter of the stack, at least 256 KiB, at most 4 MiB).
// The evaluator and the parser test it at every level they recurse, so that
// however deep calls, brackets and operators nest, and however much stack
// each level takes (far more under the sanitizers), nesting ends in a
// runtime error and never in a stack overflow.
namespace detail {
extern thread_local std::uintptr_t t_stack_limit;
std::uintptr_t find_stack_limit();
}  // namespace detail

inline bool stack_nearly_full() {
    std::uintptr_t limit = detail::t_stack_limit;
    if (limit == 0) limit = detail::find_stack_limit();
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < limit;
}

class FrameGuard {
  public:
    explicit FrameGuard(std::string_view name, int line = 0) : index_(detail::t_frames.size) {
        detail::FrameStack& s = detail::t_frames;
        if (s.size == s.capacity) [[unlikely]]
            s.grow();
        s.data[s.size++] = Frame{name, line};
    }
    ~FrameGuard() {
        KV_ASSERT(detail::t_frames.size == index_ + 1, "frames are popped in order");
        --detail::t_frames.size;
    }
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;
    void set_line(int line);

  private:
    std::size_t index_;
};

}  // namespace kv::core
