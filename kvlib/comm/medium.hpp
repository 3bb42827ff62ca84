// The medium of every communication operation, chosen by the sharing level
// (KV_SYSMEM slot 28). Each operation switches on it once; the level-3
// gateway and the TCP layer are reached from their marked branches through
// the routine registry, so that they plug in without touching this code.
#pragma once

#include <string_view>

#include "kvlib/core/routines.hpp"
#include "kvlib/core/value.hpp"

namespace kv::comm {

using core::Value;

// Level 1 (and every level but 2 and 4): direct delivery inside the process.
// Level 2: the exchange table; level 3 is stored as 2 with the layer-3 mode
// flag on, and its gateway diversion is part of the Table branch.
// Level 4: the TCP layer.
enum class Medium { Local, Table, Tcp };

Medium medium();

// A routine of a layer that plugs in later (the TCP layer, the gateway
// object): called when it is registered, nothing otherwise.
Value call_layer(std::string_view routine, core::Args args = {});

}  // namespace kv::comm
