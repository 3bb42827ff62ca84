// Systems: the 23 system lists of KV_SSSYS, in which role servers file the
// addresses of their handlers for the network events, the raising of an
// event (KV_SYSRUN: every handler filed under the raiser's network runs
// inside the server that filed it, and the last one's answer counts), the
// systems switch and answer flag, the pending start functions, and the
// systems step KV_SYSWORK that the firing loop runs before a server fires.
// Nothing here raises an event by itself, and nothing prints.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kvlib/core/value.hpp"

namespace kv::systems {

using core::Value;

// An entry of a system list: the handler's address, the type number of the
// server that filed it, the network name it was filed under and that
// server's position.
namespace entry_field {
constexpr int Handler = 1, Type = 2, Network = 3, Server = 4;
}

// The network events and the handler address a role server files for each
// (index 0 is event 1).
inline constexpr int kFirstDataEvent = 1, kLastDataEvent = 14;
inline constexpr int kFirstCodeEvent = 15, kLastCodeEvent = 20;
inline constexpr int kFirstVetoEvent = 21, kLastVetoEvent = 23;
extern const std::array<std::string_view, 23> kHandlerAddresses;

void kv_syson();
void kv_sysoff();
bool kv_sysstatus();
void kv_sfon();
void kv_sfoff();
// KV_SYSADD, KV_SYSDEL, KV_SYSRUN: an event number outside 1-23 goes to the
// error hook and changes nothing (KV_SYSRUN then answers the hook's value).
void kv_sysadd(const Value& event, const Value& address, const Value& type, const Value& network);
// Removes every entry of the list whose handler address and network name
// begin with the given ones (as stored: case counts, no trimming) and whose
// type number equals the given one.
void kv_sysdel(const Value& event, const Value& address, const Value& type, const Value& network);
Value kv_sysrun(const Value& event);
// KV_SETDS, KV_SETCS, KV_SETVS, KV_SETSS: the start functions the next
// network server fired calls once.
void kv_setds(const Value& name);
void kv_setcs(const Value& name);
void kv_setvs(const Value& name);
void kv_setss(const Value& name);
// KV_SRDATA, KV_SRCODE, KV_SRVETO: file the active server's handlers of
// events 1-14, 15-20 and 21-23 under the current network name.
void kv_srdata();
void kv_srcode();
void kv_srveto();
// The systems step: the work of the active server's type; false when the
// server must not fire its circuits (the role servers).
bool kv_syswork();

void register_systems_routines();

}  // namespace kv::systems
