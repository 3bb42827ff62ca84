// The step map: for each resistance, the goal it implements and which of its
// source lines belong to which step (KV_ESARES, KV_ESAGOAL, KV_ESASTEP), and
// the report text of one call-chain frame in those terms (KV_ESMAP). The map
// lives in the runtime's tables KV_ESRES, KV_ESGOAL and KV_ESSTEP; only the
// three registration operations write them.
#pragma once

#include <string>
#include <string_view>

#include "kvlib/core/value.hpp"

namespace kv::errors {

using kv::core::Value;

// The layouts of the step map's records.
namespace esres_field {  // KV_ESRES
constexpr int Address = 1, LineBase = 2;
}
namespace esgoal_field {  // KV_ESGOAL
constexpr int Address = 1, Goal = 2;
}
namespace esstep_field {  // KV_ESSTEP
constexpr int Address = 1, Step = 2, First = 3, Last = 4;
}

// Each appends one record with its arguments, in order; duplicates are kept.
void kv_esares(const Value& address, const Value& line_base);
void kv_esagoal(const Value& address, const Value& goal);
void kv_esastep(const Value& address, const Value& step, const Value& first, const Value& last);

// The report text of the frame `routine` at `line`: empty unless the line
// falls into a registered step of the resistance that stands for the
// routine, else five lines, each ended by CR LF:
//
//   (empty)
//    Called From:  Goal: <goal>
//    Step: <step>
//    Resistance: <address>
//    ( <ROUTINE>() , <line> )
//
// The resistance that stands for a routine is the first whose call text is
// the routine's name with "()" (letter case and surrounding blanks aside),
// or else the last one registered. Never raises an error: the error handler
// calls it for every frame of every error, including errors raised before
// KV_ON, so missing tables count as empty and records that lack a field of
// the right kind are passed over.
std::string kv_esmap(std::string_view routine, const Value& line);
std::string kv_esmap(std::string_view routine, int line);

void register_step_map_routines();

}  // namespace kv::errors
