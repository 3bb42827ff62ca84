// The server side: KV_CVSER, one step of the active server's incoming
// traffic per firing-loop pass; the answers to a connection request
// (KV_ACCCON, KV_REFCON) at every level; and the list of accepted
// connection numbers (KV_VSL2ICA, KV_VSL2DFCA).
#pragma once

#include "kvlib/core/value.hpp"

namespace kv::comm {

using core::Value;

void kv_cvser();
void kv_acccon();
void kv_refcon();
Value kv_vsl2ica(const Value& number);
void kv_vsl2dfca(const Value& number);

void register_request_routines();

}  // namespace kv::comm
