/*
 * Builds both ends of a gateway cable through one helper, so that X and Y start with the same
 * defaults.
 */
#include "fabric/gateway_link_connection.h"

#include <utility>

#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

GatewayLinkPort DefaultPort(AgentDetails agent, std::string link, bool packetized_sync) {
  auto l2_config = std::make_shared<yorngrpc::GatewayLinkL2Config>();
  l2_config->set_vlan_id(kDefaultVLANID);
  return {std::move(agent), std::move(link), std::move(l2_config), packetized_sync};
}

}  // namespace

// Each DefaultPort call allocates its own configuration; with a shared one, an address written for
// X would also appear at Y.
GatewayLinkConnection MakeGatewayLinkConnectionWithDefaultL2Config(AgentDetails x, std::string x_link, AgentDetails y,
                                                                   std::string y_link, bool packetized_sync) {
  return {DefaultPort(std::move(x), std::move(x_link), packetized_sync),
          DefaultPort(std::move(y), std::move(y_link), packetized_sync)};
}

}  // namespace qavo::fabric
