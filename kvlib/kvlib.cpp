// Registration of every subsystem's routines.
#include "kvlib/kvlib.hpp"

#include <mutex>

#include "kvlib/comm/comm.hpp"
#include "kvlib/core/builtins.hpp"
#include "kvlib/core/circuits.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "kvlib/engine/engine.hpp"
#include "kvlib/layer3/layer3.hpp"
#include "kvlib/matter/matter.hpp"
#include "kvlib/objects/objects.hpp"
#include "kvlib/systems/systems.hpp"
#include "kvlib/tcp/script_layer.hpp"
#include "kvlib/vdf/vdf.hpp"

namespace kv {

namespace {

void install_every_subsystem() {
    core::register_builtins();
    core::register_server_routines();
    core::register_resistance_routines();
    core::register_circuit_routines();
    engine::register_engine_routines();
    matter::register_matter_routines();
    vdf::register_vdf_routines();
    dbf::install_shared_tables();
    comm::register_comm_routines();
    systems::register_systems_routines();
    objects::register_object_routines();
    tcp::register_tcp_routines();
    // After the communication operations and the TCP layer: it adds their
    // level-4 branches, which connect to the socket address points.
    layer3::register_layer3_routines();
}

}  // namespace

void install_routines() {
    // Registering installs more than routines: KV_ON steps, work areas, the
    // level-4 branches of the communication operations. A second call would
    // add the steps again and put back routines a program has since
    // replaced, so only the first call does the work.
    static std::once_flag installed;
    std::call_once(installed, install_every_subsystem);
}

}  // namespace kv
