// Channels at run time: opening a channel of the active server (its subshell
// selected and loaded as the domain), closing it (the selected subshell
// uploaded) and clearing it (every event of the domain deleted). Arriving
// data is stored by arrival.hpp; this only reads what is there.
#pragma once

#include "kvlib/core/value.hpp"

namespace kv::comm {

using core::Value;

// True when a channel of the active server whose name begins with `name`
// (letter case ignored, blanks counted) was found and opened; the first one.
bool kv_opch(const Value& name);
void kv_closech();
void kv_clearch();

void register_channel_routines();

}  // namespace kv::comm
