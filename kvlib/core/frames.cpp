// The per-thread stack of call-chain frames.
#include "kvlib/core/frames.hpp"

#include <vector>

#include "kvlib/core/assert.hpp"

namespace kv::core {

namespace {
thread_local std::vector<Frame> t_frames;
}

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
