// Servers, the sharing level and the shared path: KV_ON, KV_NEWSERVER,
// KV_SVSL, KV_GVSL, KV_SVSP, KV_GVSP. The registration of a new server in the
// shared registry table at sharing level 2 belongs to the table layer, which
// installs it here; so do the layer-3 and TCP start-ups that KV_SVSL runs,
// which it calls through the routine registry when they exist.
#pragma once

#include <functional>
#include <string>

#include "kvlib/core/value.hpp"

namespace kv::core {

void kv_newserver(const Value& name, const Value& type, const Value& eigenvalue);
void kv_svsl(const Value& level);
Value kv_gvsl();
void kv_svsp(const Value& path);
Value kv_gvsp();

// Called by KV_NEWSERVER at sharing level 2, after the server exists and is
// active, with its name, type and eigenvalue.
using ServerRegistration = std::function<void(const Value&, const Value&, const Value&)>;
void set_server_registration(ServerRegistration r);

// The text a trace line shows for a value: a text as it is, a number as its
// text, anything else in its SHOW form.
std::string trace_text(const Value& v);

void register_server_routines();

}  // namespace kv::core
