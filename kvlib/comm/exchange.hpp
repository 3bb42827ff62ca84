// The exchange table KV2.DBF: the medium of sharing level 2. Senders append
// request, veto, data and close records under the table lock; every
// addressee reads the table from its own position, one record per step of
// its firing loop, and answers requests in the request record itself.
#pragma once

#include <cstdint>
#include <vector>

#include "kvlib/comm/exchange_record.hpp"
#include "kvlib/comm/medium.hpp"
#include "kvlib/core/value.hpp"

namespace kv::comm {

using core::Value;

// KV_CCONNECT: one request record per listed server.
void exchange_connect(const std::vector<Value>& names);
// KV_CSV, KV_CSD, KV_CDISCONNECT: one record of the kind per listed server.
// `names` is the connection server list (slot 24), whose numbers are beside
// it in slot 55, unless `direct` (the gateway object's own sends to the
// servers it names): then every record carries the own connection number.
void exchange_send(exchange::Kind kind, const std::vector<Value>& names, const Value& payload,
                   bool direct = false);
// KV_CVSER: examines at most one new record for the active server.
void exchange_step();
// KV_ACCCON (accept true) and KV_REFCON: the answer to the request being
// answered.
void exchange_answer(bool accept);
// KV_VSL2DFCA: forgets an accepted connection number and marks its request
// record deleted.
void exchange_forget(const Value& number);

}  // namespace kv::comm
