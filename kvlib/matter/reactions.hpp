// Reactions: named lists of items naming vessels, atoms, shells and
// subshells. KV_AR makes one current by sorting its item names into four
// lists of KV_SYSMEM, each walked by its own cursor.
#pragma once

#include "kvlib/core/value.hpp"

namespace kv::matter {

using core::Value;

void kv_newreaction(const Value& name);
void kv_newritem(const Value& name, const Value& kind);
void kv_ar(const Value& name);
void kv_unar();

void register_reaction_routines();

}  // namespace kv::matter
