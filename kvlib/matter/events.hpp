// Selection, loading and uploading, the current event list (the domain)
// with its cursor and accessors, deleting events, named event lists, and
// the stack and queue over the domain. Event ids are positions in KV_VARS;
// the electrons of a subshell are found through the electron index.
#pragma once

#include "kvlib/core/value.hpp"

namespace kv::matter {

using core::Value;

void kv_select(const Value& which, const Value& name);
void kv_loadsubshell();
void kv_uploadsubshell();
void kv_cnele(const Value& name, const Value& kind);
void kv_setdomain(const Value& list);
void kv_closedomain();

void kv_gtfe();
void kv_gtle();
void kv_gtne();
void kv_gtpe();
Value kv_eid();
Value kv_ename();
Value kv_evalue();
void kv_sevalue(const Value& value);
void kv_dae();
void kv_daae();

void kv_oel(const Value& name);
void kv_cel();
void kv_aetl();
void kv_defl();

void kv_push(const Value& value);
Value kv_pop();
Value kv_front();

void register_event_routines();

}  // namespace kv::matter
