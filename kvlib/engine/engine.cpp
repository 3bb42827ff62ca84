// Registration of the engine's routines (see engine.hpp).
#include "kvlib/engine/engine.hpp"

#include "kvlib/core/routines.hpp"
#include "kvlib/engine/control.hpp"
#include "kvlib/engine/firing_loop.hpp"

namespace kv::engine {

namespace {

using core::register_command;

// The commands kept for programs that call them; they do nothing.
void nothing() {}

}  // namespace

// Binds each engine operation to the name by which evaluated text calls it. A name missing here
// would leave its function reachable from C++ only.
void register_engine_routines() {
    register_command("KV_FIREON", kv_fireon);
    register_command("KV_SHUTDOWN", kv_shutdown);
    register_command("KV_RESTART", kv_restart);
    register_command("KV_SDDOWN", kv_sddown);
    register_command("KV_SDUP", kv_sdup);
    register_command("KV_SDDU", kv_sddu);
    register_command("KV_SDUD", kv_sdud);
    register_command("KV_WCIRCUIT", kv_wcircuit);
    register_command("KV_EWCIRCUIT", kv_ewcircuit);
    register_command("KV_SMRES", kv_smres);
    register_command("KV_SMSON", kv_smson);
    register_command("KV_SMSOFF", kv_smsoff);
    register_command("KV_WBRANCH", kv_wbranch);
    register_command("KV_EWBRANCH", kv_ewbranch);
    register_command("KV_SSON", kv_sson);
    register_command("KV_SSOFF", kv_ssoff);
    register_command("KV_SPARALLEL", kv_sparallel);
    // The two operations that hand back a Value are registered as queries, the others as commands,
    // which return nothing.
    core::register_query("KV_GBSS", kv_gbss);
    core::register_query("KV_GPARALLEL", kv_gparallel);
    register_command("KV_SMSR", kv_smsr);
    // The name still has to resolve, so it is bound to the empty function. KV_REPSTART and
    // KV_REPEND below are bound the same way, so calls placed between those two run once, as if
    // the pair were not there.
    register_command("KV_MEFIREON", nothing);
    register_command("KV_SLEEPT", kv_sleept);
    register_command("KV_REPSTART", nothing);
    register_command("KV_REPEND", nothing);
}

}  // namespace kv::engine
