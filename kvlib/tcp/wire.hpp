// The wire format of level 4: CR LF lines, the three identity lines of the
// handshake, its answer, and data and veto lines. Pure functions over texts;
// the layer moves the bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kvlib/tcp/line_splitter.hpp"

namespace kv::tcp {

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kVetoMarker = "[(*VETOSYS*)]";  // 13 characters
inline constexpr std::string_view kAccepted = "Connection Accepted";
inline constexpr std::string_view kRefused = "Connection Refused";

// The identity a connecting server sends: its name, type and eigenvalue,
// as stored (untrimmed).
struct Identity {
    std::string name, type, eigenvalue;
};

// The three lines in one text, as the client sends them.
std::string handshake_text(const Identity& id);

// The server's side: identity lines taken from a connection's splitter.
struct HandshakeReader {
    Identity peer;
    int lines = 0;  // how many of the three arrived
    // Takes lines until three are there; true once they are.
    bool read(LineSplitter& in);
};

// Whether the answer line counts as acceptance: trimmed and upper-cased it
// is "CONNECTION ACCEPTED".
bool answer_accepts(std::string_view line);

// A line of only blanks (or none) carries nothing.
bool blank_line(std::string_view line);
// The veto name of a veto line (the marker compared upper-cased), or nothing
// for a data line.
std::optional<std::string_view> veto_name(std::string_view line);

std::string data_line(std::string_view text);
std::string veto_line(std::string_view name);

}  // namespace kv::tcp
