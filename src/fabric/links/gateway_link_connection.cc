/*
 * Maps a machine's two gateway links to chassis numbers and cages, and builds, prints and
 * configures the ports and connections that use them. One switch over the platform feeds both
 * lookup tables. The port methods rebuild their table from the agent's platform on each call, and
 * the texts of ports and connections are made from the chassis numbers found there.
 */
#include "fabric/links/gateway_link_connection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

// Holds the chassis number and cage of both links in one row, so that the two public tables cannot
// disagree about a platform's layout.
struct GatewayLinkPlace {
  int l0_chassis;
  int l1_chassis;
  yorngrpc::OSFPPort l0_cage;
  yorngrpc::OSFPPort l1_cage;
};

GatewayLinkPlace GatewayLinkPlaceOf(qavo::Platform platform) {
  switch (platform) {
    case qavo::Platform::QCUMP1:
      return {2, 1, yorngrpc::OSFP_GW_LINK_2, yorngrpc::OSFP_GW_LINK_1};
    case qavo::Platform::QCUMP2:
    case qavo::Platform::QCUMP2W:
      // Leaves the switch for the shared return below: the same layout as the fallback, but
      // without the message.
      break;
    default:
      fmt::print(stderr, "No GW Links in platform {}\n", qavo::String(platform));
      break;
  }
  return {1, 2, yorngrpc::OSFP_GW_LINK_1, yorngrpc::OSFP_GW_LINK_2};
}

template <typename Value, typename Table>
Value LookUp(const Table& table, const std::string& link, Value missing) {
  // Uses find because operator[] would insert an entry for an unknown id, which a const table does
  // not allow.
  const auto found = table.find(link);
  return found == table.end() ? missing : found->second;
}

GatewayLinkPort DefaultPort(AgentDetails agent, std::string link, bool packetized_sync) {
  auto l2_config = std::make_shared<yorngrpc::GatewayLinkL2Config>();
  l2_config->set_vlan_id(kDefaultVLANID);
  return {std::move(agent), std::move(link), std::move(l2_config), packetized_sync};
}

}  // namespace

std::map<std::string, int, std::less<>> GetGwLinkPortToChassisEnumeration(qavo::Platform platform) {
  const GatewayLinkPlace place = GatewayLinkPlaceOf(platform);
  return {{"L0", place.l0_chassis}, {"L1", place.l1_chassis}};
}

std::map<std::string, yorngrpc::OSFPPort, std::less<>> GetGwLinkPortToOSFPPort(qavo::Platform platform) {
  const GatewayLinkPlace place = GatewayLinkPlaceOf(platform);
  return {{"L0", place.l0_cage}, {"L1", place.l1_cage}};
}

int GatewayLinkPort::PortChassisEnumID() const {
  // Building the table runs the platform switch, so merely formatting a port can print the message
  // about missing gateway links.
  return LookUp(GetGwLinkPortToChassisEnumeration(agent_info.Platform()), link_id, 0);
}

yorngrpc::OSFPPort GatewayLinkPort::OsfpPortID() const {
  return LookUp(GetGwLinkPortToOSFPPort(agent_info.Platform()), link_id, yorngrpc::OSFP_UNDEFINED);
}

std::string GatewayLinkPort::String() const { return fmt::format("{}:{}", AgentID(), PortChassisEnumID()); }

bool GatewayLinkPort::HasLocalMACAddress() const {
  // Either half is enough, because a valid address can have a lower part of 0 after wrapping, such
  // as upper 0x021a with lower 0.
  return l2_config && (l2_config->local_mac_upper() != 0 || l2_config->local_mac_lower() != 0);
}

Result<void> GatewayLinkPort::SetL2ConfigMACAddresses(const GwLinkMacAddress& local,
                                                      const GwLinkMacAddress& remote) const {
  // Checked before the first write. The method can be const because it changes the message pointed
  // to, not the pointer.
  if (!l2_config) return Fail(Error("no L2 config found"));
  l2_config->set_local_mac_upper(local.upper);
  l2_config->set_local_mac_lower(local.lower);
  l2_config->set_remote_mac_upper(remote.upper);
  l2_config->set_remote_mac_lower(remote.lower);
  return {};
}

std::string GatewayLinkConnection::String() const {
  return fmt::format("{} -- {}:{}", x.String(), y.PortChassisEnumID(), y.AgentID());
}

std::string GatewayLinkConnection::PairLabel() const {
  std::array<std::string, 2> ends = {x.String(), y.String()};
  // Plain text order is enough, since the label needs a fixed order and not a numeric one.
  std::ranges::sort(ends);
  return ends[0] + " - " + ends[1];
}

GatewayLinkConnection MakeGatewayLinkConnectionWithDefaultL2Config(AgentDetails x, std::string x_link, AgentDetails y,
                                                                   std::string y_link, bool packetized_sync) {
  return {DefaultPort(std::move(x), std::move(x_link), packetized_sync),
          DefaultPort(std::move(y), std::move(y_link), packetized_sync)};
}

}  // namespace qavo::fabric
