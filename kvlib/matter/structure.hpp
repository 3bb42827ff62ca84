// Atoms, shells, subshells, electrons and vessels: the creation operations
// with their definition modes and trace screens, the counter getters, and
// the open vessel with its cursor. The naming of a channel's or a
// connection's atom, shell and subshell by the same calls writes into the
// current channel record, and through KV_CONSET into the current connection.
#pragma once

#include "kvlib/core/routines.hpp"
#include "kvlib/core/value.hpp"

namespace kv::matter {

using core::Args;
using core::Value;

void kv_newatom(const Value& name);
void kv_newshell(const Value& name);
void kv_newsubshell(const Value& name);
// KV_NEWVAR(name, kind [, value]): the value is the text "NULL" when only
// two arguments are given, and stored unchanged (nil included) otherwise.
void kv_newvar(Args args);
void kv_newvessel(const Value& name);

void kv_ovessel(const Value& name);
void kv_cvessel();
Value kv_aname();
void kv_saa();

void register_structure_routines();

}  // namespace kv::matter
