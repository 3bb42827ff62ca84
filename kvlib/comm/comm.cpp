// Registration of the communication subsystem's operations.
#include "kvlib/comm/comm.hpp"

#include "kvlib/comm/arrival.hpp"
#include "kvlib/comm/channels.hpp"
#include "kvlib/comm/client.hpp"
#include "kvlib/comm/definitions.hpp"
#include "kvlib/comm/requests.hpp"

namespace kv::comm {

// Enters the communication operations in the runtime by calling each part's own registration
// function once; nothing is connected or sent here.
void register_comm_routines() {
    register_definition_routines();
    register_arrival_routines();
    register_client_routines();
    register_request_routines();
    register_channel_routines();
}

}  // namespace kv::comm
