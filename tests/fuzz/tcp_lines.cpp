// Fuzz target: bytes from a peer through the line splitter and the
// handshake reader, fed in reads whose sizes the input chooses. Whatever
// arrives, the splitter gives back exactly the bytes it was fed (lines and
// their CR LF, then what is still buffered), no line is longer than the cut,
// and what it holds stays bounded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kvlib/tcp/line_splitter.hpp"
#include "kvlib/tcp/wire.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the read size (1 to 256 bytes, or a whole 64 KiB
    // read when it is 0); the rest is what the peer sent.
    const std::size_t chunk = data[0] == 0 ? 65536 : data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    kv::tcp::LineSplitter lines, handshake;
    kv::tcp::HandshakeReader reader;
    std::string rebuilt;
    std::size_t fed = 0;
    while (fed < bytes.size()) {
        // As the layer does: read only while no complete line waits.
        if (!lines.has_line()) {
            const std::size_t n = std::min({chunk, lines.room(), bytes.size() - fed});
            lines.feed(bytes.substr(fed, n));
            handshake.feed(bytes.substr(fed, n));
            fed += n;
        }
        check(lines.buffered() <= kv::tcp::LineSplitter::kMaxLine + 2 + chunk);
        reader.read(handshake);
        while (auto line = lines.take()) {
            check(line->size() <= kv::tcp::LineSplitter::kMaxLine);
            rebuilt += *line;
            // A line is cut without CR LF only at the full length.
            if (bytes.compare(rebuilt.size(), 2, "\r\n") == 0)
                rebuilt += "\r\n";
            else
                check(line->size() == kv::tcp::LineSplitter::kMaxLine);
            if (auto name = kv::tcp::veto_name(*line)) check(name->size() + 13 == line->size());
            kv::tcp::answer_accepts(*line);
            kv::tcp::blank_line(*line);
        }
    }
    check(rebuilt.size() + lines.buffered() == bytes.size());
    check(bytes.compare(0, rebuilt.size(), rebuilt) == 0);
    check(reader.lines <= 3);
    return 0;
}
