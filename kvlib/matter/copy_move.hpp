// Marks, copies and moves: the variable electrons (kind 1) of a subshell
// reworked as a group, over the records of every server. The source is
// either the selected location or one given by name; data blocks and
// references are never touched.
#pragma once

#include "kvlib/core/value.hpp"

namespace kv::matter {

using core::Value;

void kv_addmark(const Value& mark, const Value& atom, const Value& shell, const Value& subshell);
// Copies the selected subshell's variables into the target.
void kv_copyta(const Value& atom, const Value& shell, const Value& subshell);
void kv_acopyta(const Value& atom, const Value& shell, const Value& subshell, const Value& to_atom,
                const Value& to_shell, const Value& to_subshell);
// Moves the selected subshell's variables into the target.
void kv_moveta(const Value& atom, const Value& shell, const Value& subshell);
void kv_amoveta(const Value& atom, const Value& shell, const Value& subshell, const Value& to_atom,
                const Value& to_shell, const Value& to_subshell);

void register_copy_move_routines();

}  // namespace kv::matter
