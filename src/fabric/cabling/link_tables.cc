/*
 * Answers lookups by scanning small constant tables from the front, or by arithmetic on the enum
 * value. A miss yields "?", 0 or an empty optional instead of an error, so callers must tell it
 * from a real result.
 */
#include "fabric/cabling/link_tables.h"

#include <array>
#include <utility>

#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

// Rows follow chassis order, not protocol order: S0 has protocol value 7 but chassis number 2, so
// no arithmetic can replace the pairs.
constexpr std::array<std::pair<yorngrpc::GatewaySyncPortId, int>, 8> kSyncPortChassisNumbers = {{
    {yorngrpc::W0, 1},
    {yorngrpc::S0, 2},
    {yorngrpc::S1, 3},
    {yorngrpc::E0, 4},
    {yorngrpc::W1, 5},
    {yorngrpc::N0, 6},
    {yorngrpc::N1, 7},
    {yorngrpc::E1, 8},
}};

// Names are matched exactly and must stay lower case. Removing a row without lowering
// kOsfpPortCount still compiles, but leaves an empty name that matches empty input.
constexpr std::array<std::pair<std::string_view, yorngrpc::OSFPPort>, kOsfpPortCount> kAgentPortNames = {{
    {"clusterportl1", yorngrpc::OSFP_QCU_LINK_1},
    {"clusterportl2", yorngrpc::OSFP_QCU_LINK_2},
    {"clusterportl3", yorngrpc::OSFP_QCU_LINK_3},
    {"clusterportl4", yorngrpc::OSFP_QCU_LINK_4},
    {"clusterportu1", yorngrpc::OSFP_QCU_LINK_5},
    {"clusterportu2", yorngrpc::OSFP_QCU_LINK_6},
    {"clusterportu3", yorngrpc::OSFP_QCU_LINK_7},
    {"clusterportu4", yorngrpc::OSFP_QCU_LINK_8},
    {"gwportl", yorngrpc::OSFP_GW_LINK_1},
    {"gwportu", yorngrpc::OSFP_GW_LINK_2},
}};

}  // namespace

std::string_view GwLinkIDString(std::string_view link_id) {
  // The result views the caller's text and lives no longer than it.
  if (link_id == "L0" || link_id == "L1") return link_id;
  return "?";
}

int SyncPortChassisNumber(yorngrpc::GatewaySyncPortId port) {
  for (const auto& [id, number] : kSyncPortChassisNumbers) {
    if (id == port) return number;
  }
  return 0;
}

int OsfpPortChassisNumber(yorngrpc::OSFPPort port) {
  if (port >= yorngrpc::OSFP_QCU_LINK_1 && port <= yorngrpc::OSFP_QCU_LINK_8) return port;
  // Needs the gateway values to follow QCU link 8 directly: 9 - 8 = 1, 10 - 8 = 2.
  if (IsGatewayOsfpPort(port)) return port - yorngrpc::OSFP_QCU_LINK_8;
  return 0;
}

bool IsGatewayOsfpPort(yorngrpc::OSFPPort port) {
  return port == yorngrpc::OSFP_GW_LINK_1 || port == yorngrpc::OSFP_GW_LINK_2;
}

std::optional<yorngrpc::OSFPPort> OsfpPortByAgentPortName(std::string_view lower_case_name) {
  for (const auto& [name, port] : kAgentPortNames) {
    if (name == lower_case_name) return port;
  }
  return std::nullopt;
}

}  // namespace qavo::fabric
