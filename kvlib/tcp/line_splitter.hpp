// The line splitter of the TCP layer: bytes from a connection in, lines out.
// A line ends at CR LF; a lone CR or LF is part of the text. The bytes of a
// line that is not complete yet stay buffered for the next receive. A line
// longer than kMaxLine bytes is cut into pieces of kMaxLine bytes, each of
// which counts as a line, so a peer that never sends CR LF cannot make the
// process hold more than about kMaxLine + one read per connection.
// Knows nothing of sockets; the connection feeds it what it reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kv::tcp {

class LineSplitter {
  public:
    static constexpr std::size_t kMaxLine = 64 * 1024;

    // Appends bytes read from the connection.
    void feed(std::string_view bytes);
    // Whether take() would give a line.
    bool has_line() const;
    // The next line without its CR LF, or nothing while none is complete.
    std::optional<std::string> take();
    // The same into `line`, whose text it replaces and whose room it keeps,
    // so that a caller taking line after line allocates nothing; false (and
    // `line` as it was) while none is complete.
    bool take(std::string& line);
    // Bytes held that belong to no complete line yet (the caller reads more
    // only while there is no complete line, which bounds this).
    std::size_t buffered() const { return buf_.size() - start_; }
    // When there is no complete line: how many more bytes may be read before
    // a piece is cut (at least one).
    std::size_t room() const;

  private:
    // The length of the next line's text and of what ends it, when known.
    bool next(std::size_t& text, std::size_t& skip) const;
    std::string buf_;
    std::size_t start_ = 0;  // bytes before start_ were taken already
};

}  // namespace kv::tcp
