// The firing loop KV_FIREON: runs the active server's circuits pass after
// pass, serving the idle list and incoming traffic between them, until the
// server's shutdown flag is seen. It keeps no state of its own beyond the
// index over KV_RES; everything it reads is read from the tables at the
// step that needs it.
#pragma once

namespace kv::engine {

void kv_fireon();

// How the walks find a branch's slots: through the index over KV_RES, or by
// the plain walk over every record of the table at every position. Both
// give the same calls in the same order; the plain walk is kept so that
// tests and the benchmark can run both over the same cases.
enum class SlotWalk { Indexed, Plain };
void set_slot_walk(SlotWalk walk);
SlotWalk slot_walk();

}  // namespace kv::engine
