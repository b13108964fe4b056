// Gateway links: every machine's gateway has two links, L0 and L1, which
// leave the machine through the gateway cages (OSFP ports 9 and 10) and are
// cabled to the gateways of neighbouring machines, directly or through a
// gateway switch. A GatewayLinkPort is one end: the machine's agent, the
// link id, the layer-2 configuration the link end is configured with and
// whether it carries packetized sync. A GatewayLinkConnection is one cable,
// X to Y.
//
// Which cage, and which chassis number, a link has depends on the
// platform: QCUMP1 has L0 in cage 10 (chassis 2) and L1 in cage 9 (chassis
// 1); every other platform has L0 in cage 9 and L1 in cage 10. A platform
// without gateway links falls back to the latter and says so on standard
// error each time its table is built.
//
// Copies of a port (and of a connection) share one layer-2 configuration
// message, so the addresses written into it through any copy are seen by
// all; the agent requests that fill and send it belong to the fabric core.
//
// Thread-safety: plain values; writing the shared layer-2 configuration
// needs the caller's own exclusion.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "base/error/error.h"
#include "fabric/links/gateway_link_mac.h"
#include "model/agent_details.h"
#include "model/platform.h"

namespace yorngrpc {
class GatewayLinkL2Config;
enum OSFPPort : int;  // yorn.proto
}  // namespace yorngrpc

namespace qavo::fabric {

// The VLAN of every link end the controller makes.
inline constexpr std::uint32_t kDefaultVLANID = 10;

// Gateway link id -> chassis number, and -> OSFP cage, of a platform; a
// fresh map per call.
std::map<std::string, int, std::less<>> GetGwLinkPortToChassisEnumeration(qavo::Platform platform);
std::map<std::string, yorngrpc::OSFPPort, std::less<>> GetGwLinkPortToOSFPPort(qavo::Platform platform);

struct GatewayLinkPort {
  AgentDetails agent_info;
  std::string link_id;  // "L0" or "L1"
  std::shared_ptr<yorngrpc::GatewayLinkL2Config> l2_config;
  bool packetized_sync = false;

  qavo::AgentID AgentID() const { return agent_info.ID(); }
  // The link's chassis number on the agent's platform; 0 for an id the
  // table lacks.
  int PortChassisEnumID() const;
  // The link's cage on the agent's platform; OSFP_UNDEFINED for an id the
  // table lacks.
  yorngrpc::OSFPPort OsfpPortID() const;
  // "%s:%d": agent id and chassis number, such as "ag-07:2".
  std::string String() const;

  // Whether the layer-2 configuration holds a local address.
  bool HasLocalMACAddress() const;
  // Writes both addresses into the layer-2 configuration; "no L2 config
  // found" without one.
  Result<void> SetL2ConfigMACAddresses(const GwLinkMacAddress& local, const GwLinkMacAddress& remote) const;
};

struct GatewayLinkConnection {
  GatewayLinkPort x;
  GatewayLinkPort y;

  // "%s -- %d:%s": X's text, Y's chassis number and Y's agent id, such as
  // "ag-07:2 -- 1:ag-08".
  std::string String() const;
  // Each end as "agent:chassis", the two sorted and joined by " - ": the
  // same for both directions of a cable.
  std::string PairLabel() const;
};

// A connection whose ends each get their agent details, their link id, a
// new layer-2 configuration with VLAN 10 and no addresses, and
// `packetized_sync`: whether the PACKETIZED_SYNC toggle leaves packetized
// sync on, as the caller reads it for this call.
GatewayLinkConnection MakeGatewayLinkConnectionWithDefaultL2Config(AgentDetails x, std::string x_link, AgentDetails y,
                                                                   std::string y_link, bool packetized_sync);

}  // namespace qavo::fabric

template <>
struct fmt::formatter<qavo::fabric::GatewayLinkPort> : fmt::formatter<std::string> {
  template <typename FormatContext>
  auto format(const qavo::fabric::GatewayLinkPort& port, FormatContext& ctx) const {
    return fmt::formatter<std::string>::format(port.String(), ctx);
  }
};

template <>
struct fmt::formatter<qavo::fabric::GatewayLinkConnection> : fmt::formatter<std::string> {
  template <typename FormatContext>
  auto format(const qavo::fabric::GatewayLinkConnection& link, FormatContext& ctx) const {
    return fmt::formatter<std::string>::format(link.String(), ctx);
  }
};
