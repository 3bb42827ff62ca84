// The client side of a connection: choosing one of the active server's
// connections by its keys (KV_SCC), connecting (KV_CCONNECT), sending vetoes
// and data (KV_CSV, KV_CSD), closing (KV_CDISCONNECT) and asking whether the
// connection was accepted (KV_CONACC). Each command switches once on the
// medium: local delivery here, the exchange table in exchange.hpp, the
// gateway object and the TCP layer through the routine registry.
#pragma once

#include "kvlib/core/value.hpp"

namespace kv::comm {

using core::Value;

Value kv_scc(const Value& atom, const Value& shell, const Value& subshell, const Value& name);
void kv_cconnect();
Value kv_csv(const Value& veto);
Value kv_csd(const Value& data);
void kv_cdisconnect();
Value kv_conacc();

// The position of the first server whose name matches, or 0: exactly
// (trimmed, letter case ignored) or by prefix (letter case ignored).
std::size_t find_server_exact(const Value& name);
std::size_t find_server_prefix(const Value& name);

void register_client_routines();

}  // namespace kv::comm
