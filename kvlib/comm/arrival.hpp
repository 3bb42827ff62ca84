// Arrival at a receiving server: its settings (receiving veto, sending veto,
// input channel), the three arrival operations (the signal through the
// receiving veto, the delivery of a named veto, the storing of data in the
// input channel), and the queries of what arrived and from whom.
//
// The arrival operations run on the active server, which the caller has made
// the receiving one. How names are matched differs per medium; the table of
// rules is in arrival.cpp, one row per lookup and one column per medium. A
// delivered veto name only selects a stored veto, whose own resistance is
// called: no text that arrives is ever evaluated.
#pragma once

#include <functional>
#include <string>

#include "kvlib/comm/medium.hpp"
#include "kvlib/core/value.hpp"

namespace kv::comm {

// The arrival kinds (server field 25).
namespace arrival_kind {
inline constexpr int Request = 1, Data = 2, Veto = 3;
}

// What runs around each resistance an arrival calls: the exchange table is
// closed before and opened again after.
struct CallFence {
    std::function<void()> before;
    std::function<void()> after;
};

// Sets the arrival kind and calls the resistance of the receiving veto.
// Locally the kind is set whatever matches, and for a veto the arrived veto
// name (field 26) := veto_name; through a table or TCP the kind is set before
// each matching veto is called and is left alone when none matches.
void signal_arrival(Medium m, int kind, const Value& veto_name = Value(),
                    const CallFence* fence = nullptr);
// Calls the resistance of the server's veto with the delivered name.
void deliver_veto(Medium m, const Value& veto_name, const CallFence* fence = nullptr);
// Stores the text as a new "DATA_BLOCK" electron in the input channel's
// subshell; nothing when the channel or its location is not found.
void store_data(Medium m, const Value& text);

// The resistance address of a veto record ("Circuits\c\b\r"); empty when its
// circuit, branch or resistance name was never set.
std::string veto_address(const Value& veto);

void register_arrival_routines();

}  // namespace kv::comm
