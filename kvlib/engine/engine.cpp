// Registration of the engine's routines (see engine.hpp).
#include "kvlib/engine/engine.hpp"

#include "kvlib/core/routines.hpp"
#include "kvlib/engine/control.hpp"
#include "kvlib/engine/firing_loop.hpp"

namespace kv::engine {

namespace {

using core::Args;
using core::Value;

void command(const char* name, void (*op)()) {
    core::register_routine(name, [op](Args) {
        op();
        return Value();
    });
}

void command(const char* name, void (*op)(const Value&)) {
    core::register_routine(name, [op](Args a) {
        op(core::arg(a, 0));
        return Value();
    });
}

// The commands kept for programs that call them; they do nothing.
void nothing() {}

}  // namespace

void register_engine_routines() {
    command("KV_FIREON", kv_fireon);
    command("KV_SHUTDOWN", kv_shutdown);
    command("KV_RESTART", kv_restart);
    command("KV_SDDOWN", kv_sddown);
    command("KV_SDUP", kv_sdup);
    command("KV_SDDU", kv_sddu);
    command("KV_SDUD", kv_sdud);
    command("KV_WCIRCUIT", kv_wcircuit);
    command("KV_EWCIRCUIT", kv_ewcircuit);
    command("KV_SMRES", kv_smres);
    command("KV_SMSON", kv_smson);
    command("KV_SMSOFF", kv_smsoff);
    command("KV_WBRANCH", kv_wbranch);
    command("KV_EWBRANCH", kv_ewbranch);
    command("KV_SSON", kv_sson);
    command("KV_SSOFF", kv_ssoff);
    command("KV_SPARALLEL", kv_sparallel);
    core::register_routine("KV_GBSS", [](Args) { return kv_gbss(); });
    core::register_routine("KV_GPARALLEL", [](Args) { return kv_gparallel(); });
    command("KV_SMSR", kv_smsr);
    command("KV_MEFIREON", nothing);
    command("KV_SLEEPT", kv_sleept);
    command("KV_REPSTART", nothing);
    command("KV_REPEND", nothing);
}

}  // namespace kv::engine
