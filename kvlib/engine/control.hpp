// The commands that steer a server's engine: shutdown and restart, the
// direction mode, the working circuit and branch with their switches, main
// resistance and parallel value, the start resistance, and KV_SLEEPT. Each
// acts on the active server; the firing loop reads what they write at its
// next step.
#pragma once

#include "kvlib/core/value.hpp"

namespace kv::engine {

void kv_shutdown();
void kv_restart();
void kv_sddown();
void kv_sdup();
void kv_sddu();
void kv_sdud();

void kv_wcircuit(const core::Value& name);
void kv_ewcircuit();
void kv_smres(const core::Value& address);
void kv_smson();
void kv_smsoff();

void kv_wbranch(const core::Value& name);
void kv_ewbranch();
void kv_sson();
void kv_ssoff();
void kv_sparallel(const core::Value& value);
core::Value kv_gbss();
core::Value kv_gparallel();

void kv_smsr(const core::Value& address);

// Waits the given number of seconds (a text, or a number), calling the idle
// resistances all the while. The wait is measured on a monotonic clock, so
// it keeps its length across midnight and clock changes.
void kv_sleept(const core::Value& seconds);

}  // namespace kv::engine
