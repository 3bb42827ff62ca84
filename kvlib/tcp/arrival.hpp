// The arrival operations at a receiving server with the matching rules of
// level 4, on the active server: the arrival signal (the receiving veto's
// handlers), the named-veto delivery and the storing of a data line. A
// delivered name is only compared with stored veto names and a data line only
// stored as a value: nothing that arrives is evaluated.
#pragma once

#include <string_view>

namespace kv::tcp {

// Arrival kinds (server field 25).
namespace arrival_kind {
constexpr int Request = 1, Data = 2, Veto = 3;
}

// For each veto of the active server whose name, trimmed, equals the
// receiving veto name trimmed (letter case ignored; the receiving veto name
// read afresh for every veto): arrival kind := kind, then its resistance.
void arrival_signal(int kind);
// Every veto of the active server whose name begins with the delivered name
// trimmed (letter case ignored), in table order. A name of blanks (or none)
// fires nothing.
void deliver_veto(std::string_view name);
// A new data block electron holding the line in the input channel's subshell:
// the channel by exact name, its atom by prefix (both names trimmed), shell
// and subshell by exact name, all the active server's own.
void store_data(std::string_view line);

}  // namespace kv::tcp
