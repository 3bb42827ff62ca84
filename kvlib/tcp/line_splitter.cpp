// The line splitter (see line_splitter.hpp).
#include "kvlib/tcp/line_splitter.hpp"

#include <cstring>

namespace kv::tcp {

void LineSplitter::feed(std::string_view bytes) {
    // Taken lines are dropped from the front once they are the larger part,
    // so taking many short lines costs no copy each.
    if (start_ > 0 && start_ >= buf_.size() / 2) {
        buf_.erase(0, start_);
        start_ = 0;
    }
    buf_.append(bytes);
}

bool LineSplitter::next(std::size_t& text, std::size_t& skip) const {
    const std::size_t have = buf_.size() - start_;
    // CR LF may begin at most at kMaxLine: a longer text is cut there.
    const std::size_t look = have < kMaxLine + 2 ? have : kMaxLine + 2;
    const char* p = buf_.data() + start_;
    for (const char* cr = p;
         (cr = static_cast<const char*>(std::memchr(cr, '\r', look - (cr - p)))) &&
         cr + 1 < p + look;
         ++cr) {
        if (cr[1] == '\n') {
            text = static_cast<std::size_t>(cr - p);
            skip = 2;
            return true;
        }
    }
    if (have >= kMaxLine + 2) {
        text = kMaxLine;
        skip = 0;
        return true;
    }
    return false;
}

bool LineSplitter::has_line() const {
    std::size_t text = 0, skip = 0;
    return next(text, skip);
}

std::optional<std::string> LineSplitter::take() {
    std::string line;
    if (!take(line)) return std::nullopt;
    return line;
}

bool LineSplitter::take(std::string& line) {
    std::size_t text = 0, skip = 0;
    if (!next(text, skip)) return false;
    line.assign(buf_, start_, text);
    start_ += text + skip;
    if (start_ == buf_.size()) {
        buf_.clear();
        start_ = 0;
    }
    return true;
}

std::size_t LineSplitter::room() const {
    const std::size_t have = buffered();
    return have < kMaxLine + 2 ? kMaxLine + 2 - have : 1;
}

}  // namespace kv::tcp
