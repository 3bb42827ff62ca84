// Circuits, branches and resistance slots as definitions: the operations that
// fill KV_CIRCUITS, KV_BRANCHES and KV_RES in code-definition mode
// (KV_FLAG3 = 2), name a veto's target in veto-definition mode (KV_FLAG3 =
// 3), and read the counters and the firing position.
#pragma once

#include <cstdint>

#include "kvlib/core/state.hpp"
#include "kvlib/core/value.hpp"

namespace kv::core {

void kv_newcircuit(const Value& name);
void kv_mresis(const Value& address);
void kv_mswitch(const Value& value);
void kv_newbranch(const Value& name);
void kv_bpato(const Value& value);
void kv_bswitch(const Value& value);
void kv_nresis(const Value& name);

// The current record of a kind: the active server's most recently defined
// record of that table (the last one it owns), or nullptr when it has none.
ListObj* current_record(Table t);

// Whether a switch text counts as on: trimmed and upper-cased it begins
// with "ON".
bool switch_is_on(const Value& sw);

void register_circuit_routines();

}  // namespace kv::core
