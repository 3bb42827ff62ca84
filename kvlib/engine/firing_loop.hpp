// The firing loop KV_FIREON: runs the active server's circuits pass after
// pass, serving the idle list and incoming traffic between them, until the
// server's shutdown flag is seen. It keeps no state of its own beyond the
// index over KV_RES and the active server, which it carries from one call
// to the next; everything else it reads is read from the tables at the step
// that needs it.
#pragma once

#include <cstdint>

namespace kv::engine {

// Direction modes (server field 18), as KV_SDDOWN, KV_SDUP, KV_SDDU and
// KV_SDUD set them. Any other value walks no slot.
namespace direction {
constexpr std::int64_t Forward = 1;
constexpr std::int64_t Backward = 2;
constexpr std::int64_t ForwardThenBackward = 3;
constexpr std::int64_t BackwardAlt = 4;
}  // namespace direction

void kv_fireon();

// How the walks find a branch's slots: through the index over KV_RES, or by
// the plain walk over every record of the table at every position. Both
// give the same calls in the same order; the plain walk is kept so that
// tests and the benchmark can run both over the same cases.
enum class SlotWalk { Indexed, Plain };
void set_slot_walk(SlotWalk walk);

}  // namespace kv::engine
