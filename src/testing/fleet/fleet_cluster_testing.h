// The fabric model of a running simulated fleet, for the tests of the
// cluster tests: machine "d<d>-m<k>" sits in QCU-link domain d, its four
// QCUs in hardware order, the domains in order; machines that do not run in
// fake discovery mode. Also the fleet's cable that
// lies under an expected connection, to change it, and the stored agent
// records that a cluster test run of the fleet gets.
//
// Header only, for tests that start a fleet through FleetCoreTest.
//
// Thread-safety: plain functions.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common.pb.h"
#include "fabric/cabling/osfp_port.h"
#include "fabric/cluster/cluster.h"
#include "model/records.h"
#include "qavoadmin.pb.h"
#include "yorn-sim/fleet/fleet.h"
#include "yorn-sim/fleet/fleet_spec.h"
#include "yorn/fabric_core.h"

namespace qavo::test {

// `fleet` with every machine discovering its hardware for real rather than
// in the generator's fake mode, which the cluster tests treat apart.
inline yornsim::FleetSpec WithRealDiscovery(yornsim::FleetSpec fleet) {
  for (yornsim::MachineSpec& machine : fleet.machines) machine.discovery_mode = yorngrpc::DM_ZRDA;
  return fleet;
}

inline fabric::Cluster FleetCluster(const FabricCore& core, const yornsim::FleetSpec& fleet,
                                    Platform platform = Platform::QCUMP2) {
  std::vector<fabric::QcuLinkDomain> domains;
  for (const yornsim::MachineSpec& machine : fleet.machines) {
    const int domain = std::stoi(machine.id.substr(1, machine.id.find('-') - 1));
    if (static_cast<int>(domains.size()) <= domain) {
      domains.resize(domain + 1, fabric::QcuLinkDomain{fabric::QcuLinkDomainTopology::MESH, {}, platform});
    }
    const AgentDetails details = core.GetAgentByID(AgentID(machine.id)).value()->Details().details;
    for (int hw = 0; hw < 4; ++hw) domains[domain].qcus.emplace_back(details, hw, domain);
  }
  return fabric::Cluster(fabric::GatewayLinkDomainTopology::LINE, std::move(domains));
}

// The stored records of the fleet's machines, as a cluster test run gets
// them: each machine's address and port.
inline AgentStates FleetAgentStates(const yornsim::Fleet& fleet) {
  AgentStates agents;
  for (const yornsim::MachineListener& machine : fleet.Machines()) {
    AgentState state;
    state.spec.emplace();
    state.spec->set_host(fleet.host());
    state.spec->set_port(static_cast<std::uint32_t>(fleet.Port(machine.id).value()));
    agents.emplace(AgentID(machine.id), state);
  }
  return agents;
}

// The index in the fleet's cable list of the cable between the two ends of
// `connection`, either way round.
inline std::optional<std::size_t> CableUnder(const yornsim::FleetSpec& fleet,
                                             const fabric::OsfpConnection& connection) {
  const yornsim::CableEnd x{connection.x.agent_id.String(), static_cast<int>(connection.x.port_id)};
  const yornsim::CableEnd y{connection.y.agent_id.String(), static_cast<int>(connection.y.port_id)};
  for (std::size_t i = 0; i < fleet.cables.size(); ++i) {
    const yornsim::CableSpec& cable = fleet.cables[i];
    if ((cable.a == x && cable.b == y) || (cable.a == y && cable.b == x)) return i;
  }
  return std::nullopt;
}

}  // namespace qavo::test
