// The exchange table (see exchange.hpp). It is built on the table layer,
// which is not in yet: until then level 2 writes and reads nothing.
#include "kvlib/comm/exchange.hpp"

namespace kv::comm {

void exchange_connect(const std::vector<Value>&) {}
void exchange_send(int, const std::vector<Value>&, const Value&) {}
void exchange_step() {}
void exchange_answer(bool) {}
void exchange_forget(const Value&) {}

}  // namespace kv::comm
