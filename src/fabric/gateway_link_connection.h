// Gateway links: every machine's gateway has two links, L0 and L1, cabled
// to the gateways of neighbouring machines. A GatewayLinkPort is one end:
// the machine's agent, the link id, the layer-2 configuration the link end
// is configured with and whether it carries packetized sync. A
// GatewayLinkConnection is one cable, X to Y.
//
// Copies of a port (and of a connection) share one layer-2 configuration
// message, so the addresses written into it through any copy are seen by
// all; the agent requests that fill and send it belong to the fabric core.
//
// Thread-safety: plain values; writing the shared layer-2 configuration
// needs the caller's own exclusion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/agent_details.h"

namespace yorngrpc {
class GatewayLinkL2Config;
}  // namespace yorngrpc

namespace qavo::fabric {

// The VLAN of every link end the controller makes.
inline constexpr std::uint32_t kDefaultVLANID = 10;

struct GatewayLinkPort {
  AgentDetails AgentInfo;
  std::string LinkID;  // "L0" or "L1"
  std::shared_ptr<yorngrpc::GatewayLinkL2Config> L2Config;
  bool PacketizedSync = false;
};

struct GatewayLinkConnection {
  GatewayLinkPort X;
  GatewayLinkPort Y;
};

// A connection whose ends each get their agent details, their link id, a
// new layer-2 configuration with VLAN 10 and no addresses, and
// `packetized_sync`: whether the PACKETIZED_SYNC toggle leaves packetized
// sync on, as the caller reads it for this call.
GatewayLinkConnection MakeGatewayLinkConnectionWithDefaultL2Config(AgentDetails x, std::string x_link, AgentDetails y,
                                                                   std::string y_link, bool packetized_sync);

}  // namespace qavo::fabric
