// Vetoes, channels and connections as definitions: the records of
// KV_VETOS, KV_CHANNELS and KV_CONNECTIONS made in the definition modes of
// KV_FLAG3 (3 for vetoes and channels, 4 for connections), the commands that
// complete the current record, and the counters. The naming of a veto's
// target and of a channel's location by the circuit and matter commands
// lives with those commands (core, matter); KV_CONSET is here.
#pragma once

#include "kvlib/core/routines.hpp"
#include "kvlib/core/value.hpp"

namespace kv::comm {

using core::Value;

// The KV_FLAG3 modes these definitions are made in.
inline constexpr std::int64_t kVetoChannelMode = 3;
inline constexpr std::int64_t kConnectionMode = 4;

void kv_newveto(const Value& name);
void kv_vtype(const Value& type);
void kv_newchannel(const Value& name);
void kv_chtype(const Value& type);
void kv_newconnection(const Value& name);
void kv_contype(const Value& type);
// Position 4 + n of the current connection := value, for n from 1 to 8;
// any other n is an argument error and writes nothing (9 would replace the
// server list).
void kv_conset(const Value& value, const Value& n);
void kv_conserver(const Value& name);

void register_definition_routines();

}  // namespace kv::comm
