// The wire format (see wire.hpp).
#include "kvlib/tcp/wire.hpp"

#include "kvlib/core/text.hpp"

namespace kv::tcp {

std::string handshake_text(const Identity& id) {
    std::string s;
    for (const std::string* line : {&id.name, &id.type, &id.eigenvalue}) {
        s += *line;
        s += kLineEnd;
    }
    return s;
}

// Can be called again as more bytes arrive: `lines` and `peer` keep what was already taken, so a
// false return loses nothing. After the third line it takes no more, leaving whatever follows in
// the splitter.
bool HandshakeReader::read(LineSplitter& in) {
    std::string* fields[] = {&peer.name, &peer.type, &peer.eigenvalue};
    while (lines < 3) {
        std::optional<std::string> line = in.take();
        if (!line) return false;
        *fields[lines++] = std::move(*line);
    }
    return true;
}

bool answer_accepts(std::string_view line) {
    return core::upper_ascii(core::trim_blanks(line)) == "CONNECTION ACCEPTED";
}

bool blank_line(std::string_view line) {
    return core::trim_blanks(line).empty();
}

std::optional<std::string_view> veto_name(std::string_view line) {
    // Keeps `line[i]` below within the text.
    if (line.size() < kVetoMarker.size()) return std::nullopt;
    // Compared in place, character by character: every line goes through
    // here, and most are data.
    for (std::size_t i = 0; i < kVetoMarker.size(); ++i) {
        const char c = line[i];
        const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (upper != kVetoMarker[i]) return std::nullopt;
    }
    // A view into `line`, valid only as long as its storage: "[(*vetosys*)]AB" gives "AB", and the
    // marker alone gives an empty name, not nullopt.
    return line.substr(kVetoMarker.size());
}

std::string data_line(std::string_view text) {
    std::string s(text);
    s += kLineEnd;
    return s;
}

// Less its line end, the result is what veto_name() splits again.
std::string veto_line(std::string_view name) {
    std::string s(kVetoMarker);
    s += name;
    s += kLineEnd;
    return s;
}

}  // namespace kv::tcp
