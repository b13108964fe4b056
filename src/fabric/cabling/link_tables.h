// The fixed tables that translate between the fabric's three numberings of
// links and ports: the agent protocol's identifiers (gateway link ids,
// sync port ids, OSFP port values), the numbers printed on the chassis (used
// in every text a person reads), and the port names the agents write in
// their cable data.
//
// QCU-link cages (OSFP ports 1..8) and gateway cages (9, 10) are numbered
// apart on the chassis: 1..8 and 1..2; texts that show a chassis number add
// the kind of cage. QCU-link ids have their own table in qcu_link.h.
//
// Thread-safety: constant tables and pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace yorngrpc {
enum GatewaySyncPortId : int;  // yorn.proto
enum OSFPPort : int;
}  // namespace yorngrpc

namespace qavo::fabric {

// The number of OSFP cages of a machine: eight QCU-link and two gateway
// cages.
inline constexpr std::size_t kOsfpPortCount = 10;

// "L0" and "L1" as they are; "?" for any other gateway link id.
std::string_view GwLinkIDString(std::string_view link_id);

// The chassis number of a gateway sync port (W0 1, S0 2, S1 3, E0 4, W1 5,
// N0 6, N1 7, E1 8); 0 for a value outside the table.
int SyncPortChassisNumber(yorngrpc::GatewaySyncPortId port);

// The chassis number of an OSFP cage: 1..8 for the QCU-link cages, 1 and 2
// for the gateway cages; 0 for a value outside the table.
int OsfpPortChassisNumber(yorngrpc::OSFPPort port);

// Whether the cage is one of the two gateway cages.
bool IsGatewayOsfpPort(yorngrpc::OSFPPort port);

// The cage an agent names in its cable data, by the lower-cased name
// ("clusterportl1".."clusterportl4" 1..4, "clusterportu1".."clusterportu4"
// 5..8, "gwportl" 9, "gwportu" 10); nothing for another name.
std::optional<yorngrpc::OSFPPort> OsfpPortByAgentPortName(std::string_view lower_case_name);

}  // namespace qavo::fabric
