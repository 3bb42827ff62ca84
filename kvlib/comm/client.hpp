// The client side of a connection: choosing one of the active server's
// connections by its keys (KV_SCC), connecting (KV_CCONNECT), sending vetoes
// and data (KV_CSV, KV_CSD), closing (KV_CDISCONNECT) and asking whether the
// connection was accepted (KV_CONACC). Each command switches once on the
// medium: local delivery here, the exchange table in exchange.hpp, the
// gateway object and the TCP layer through the routine registry.
#pragma once

#include <vector>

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

// While one lives, the connection operations send to the given servers over
// the exchange table and never take the layer-3 route, whatever the mode and
// link flags say: the gateway object's own methods run inside one, so that
// what they send reaches the gateway server and never comes back into layer
// 3. Scopes nest; the innermost counts.
class DirectSends {
  public:
    explicit DirectSends(std::vector<Value> servers);
    ~DirectSends();
    DirectSends(const DirectSends&) = delete;
    DirectSends& operator=(const DirectSends&) = delete;
    const std::vector<Value>& servers() const { return servers_; }

  private:
    std::vector<Value> servers_;
    DirectSends* outer_;
};

void register_client_routines();

}  // namespace kv::comm
