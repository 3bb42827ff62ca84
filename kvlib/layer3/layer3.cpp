// Registration of layer 3's operations (see layer3.hpp).
#include "kvlib/layer3/layer3.hpp"

#include "kvlib/comm/medium.hpp"
#include "kvlib/layer3/gateway.hpp"
#include "kvlib/layer3/points.hpp"
#include "kvlib/tcp/script_layer.hpp"

namespace kv::layer3 {

void register_layer3_routines() {
    register_point_routines();
    register_gateway_routines();
    comm::set_tcp_branches({connect_to_points, tcp::send_to_peers});
}

}  // namespace kv::layer3
