// Call-chain frames: every active routine has a frame holding its name and
// the line of the statement it is executing, on a per-thread stack. The
// error handler walks them from the failing routine outwards. A frame's name
// is a view: whoever pushes a frame keeps the name alive until it is popped.
#pragma once

#include <span>
#include <string_view>

namespace kv::core {

struct Frame {
    std::string_view name;
    int line = 0;
};

// The frames of this thread, outermost first.
std::span<const Frame> call_chain();

// Sets the line of the innermost frame (no-op when there is none).
void set_current_line(int line);

// How deep routine calls may nest before the evaluator reports an error
// instead of running out of stack.
constexpr std::size_t kMaxCallDepth = 1000;

class FrameGuard {
  public:
    explicit FrameGuard(std::string_view name, int line = 0);
    ~FrameGuard();
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;
    void set_line(int line);

  private:
    std::size_t index_;
};

}  // namespace kv::core
