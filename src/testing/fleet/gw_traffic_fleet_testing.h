// The fixture of the gateway traffic tests against the simulated fleet: the
// partition sequences' fixture (partition_fleet_testing.h) over domains of
// machines whose gateway traffic commands take a few milliseconds, the
// fleet's cluster with a chosen gateway topology, gateway traffic waits
// without pauses, and the gateway traffic faults and requests of the fleet.
//
// Thread-safety: as a gtest fixture.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "clustertest/traffic/gw_traffic_run.h"
#include "fabric/cluster/cluster.h"
#include "fabric/traffic/gw_traffic_plan.h"
#include "testing/fleet/fleet_cluster_testing.h"
#include "testing/fleet/partition_fleet_testing.h"
#include "yorn-sim/control/overrides.h"

namespace qavo::test {

class GwTrafficFleetTest : public PartitionFleetTest {
 protected:
  // Machine k of domain d is "d<d>-m<k>"; the generated cabling joins the
  // gateway of machine k of domain d to machine k of domain d + 1, and the
  // last domain's to the first's.
  void StartGwTrafficFleet(int domains, int machines_per_domain) {
    yornsim::GeneratorOptions options;
    options.domains = domains;
    options.machines_per_domain = machines_per_domain;
    ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
    for (const yornsim::MachineListener& machine : fleet_->Machines()) {
      Result<yornsim::MachineSpec> spec = yornsim::MachineSpecOf(fleet_->model(), machine.id);
      ASSERT_TRUE(spec);
      spec->traffic_delay_ms = 5;
      ASSERT_TRUE(yornsim::OverrideMachine(fleet_->model(), machine.id, std::move(*spec)));
    }
  }

  fabric::Cluster FleetClusterOf(fabric::GatewayLinkDomainTopology topology) const {
    return fabric::Cluster(topology, FleetCluster(*core_, yornsim::GenerateFleet(options_)).QcuLinkDomains());
  }

  // The planned partition of machine `x` and machine `y` of the same
  // position in neighbouring domains.
  fabric::GwTrafficPartition PairOf(const std::string& x, const std::string& y) const {
    const fabric::Cluster cluster = FleetClusterOf(fabric::GatewayLinkDomainTopology::LOOPED);
    const Result<std::vector<fabric::GwTrafficRun>> plan =
        fabric::GetGwTrafficRunPartitions(cluster.QcuLinkDomains(), cluster.GetTopology());
    for (const fabric::GwTrafficRun& run : plan.value()) {
      for (const fabric::GwTrafficPartition& pair : run) {
        if (pair.x_agent == AgentID(x) && pair.y_agent == AgentID(y)) return pair;
      }
    }
    ADD_FAILURE() << "no planned pair " << x << " -- " << y;
    return {.x_agent = AgentID(x), .y_agent = AgentID(y), .partition = {}};
  }

  // Polls without pauses; the phases' limits stay long enough for a loaded
  // machine.
  static GwTrafficTimings NoPauses() {
    GwTrafficTimings timings;
    timings.poll_period = std::chrono::nanoseconds::zero();
    return timings;
  }

  // How QCU `hw_id` of `machine` (every QCU when absent) ends its commands
  // of `phase`.
  void SetGwTrafficFault(const std::string& machine, std::optional<std::uint32_t> hw_id, yornsim::GwTrafficPhase phase,
                         yornsim::GwTrafficFault fault) {
    ASSERT_TRUE(yornsim::SetGwTrafficFault(fleet_->model(), machine, hw_id, phase, fault));
  }

  // The machines that received a gateway traffic command of the run phase.
  std::vector<std::string> RunCommandsSentTo() const {
    std::vector<std::string> machines;
    for (const std::string& request : RequestsOf("TrafficService/GwRun")) {
      if (request.find("\"RUN\"") != std::string::npos) machines.push_back(request.substr(0, request.find(' ')));
    }
    return machines;
  }
};

}  // namespace qavo::test
