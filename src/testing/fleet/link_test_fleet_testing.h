// The fixture of the link tests of a cluster (gateway links, sync links,
// QCU-link training) against the simulated fleet: the partition fixture's
// fabric core with short waits and the link tuning set
// (partition_fleet_testing.h), on a generated fleet whose machines
// discover their hardware for real, since the tests skip fake machines;
// the cluster the fleet forms, its faults, and the gateway links and the
// QCU-link training on the same short waits.
//
// Thread-safety: as a gtest fixture.
#pragma once

#include <functional>
#include <string>

#include "fabric/cluster/cluster.h"
#include "testing/fleet/fleet_cluster_testing.h"
#include "testing/fleet/partition_fleet_testing.h"
#include "yorn-sim/control/overrides.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn/gateway/gateway_links.h"
#include "yorn/links/qcu_link_training.h"

namespace qavo::test {

class LinkTestFleetTest : public PartitionFleetTest {
 protected:
  // `domains` QCU-link domains of `machines` machines each, cabled as
  // `gateway` says; `adjust` may change the fleet before it starts.
  void StartLinkTestFleet(int domains, int machines,
                          yornsim::GatewayTopology gateway = yornsim::GatewayTopology::kLooped,
                          const std::function<void(yornsim::FleetSpec&)>& adjust = {}) {
    options_.domains = domains;
    options_.machines_per_domain = machines;
    options_.gateway_topology = gateway;
    spec_ = WithRealDiscovery(yornsim::GenerateFleet(options_));
    if (adjust) adjust(spec_);
    ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options_, spec_));
  }

  // The cluster of the fleet: its domains in order, mesh domains, the
  // gateway topology it was cabled for.
  fabric::Cluster Cluster() const {
    const fabric::GatewayLinkDomainTopology gateway = options_.gateway_topology == yornsim::GatewayTopology::kSwitched
                                                          ? fabric::GatewayLinkDomainTopology::SWITCHED
                                                          : fabric::GatewayLinkDomainTopology::LOOPED;
    return fabric::Cluster(gateway, FleetCluster(*core_, spec_, FleetPlatform()).QcuLinkDomains());
  }

  GatewayLinks Links() const {
    return GatewayLinks(*core_, *log_.logger(), nullptr, ShortSequenceTimings().gateway_links);
  }

  QcuLinkTrainer Trainer() const {
    return QcuLinkTrainer(*core_, *log_.logger(), nullptr, ShortSequenceTimings().qcu_link_training);
  }

  void SetDiscoveryMode(const std::string& machine, int mode) {
    Result<yornsim::MachineSpec> spec = yornsim::MachineSpecOf(fleet_->model(), machine);
    ASSERT_TRUE(spec.has_value());
    spec->discovery_mode = mode;
    ASSERT_TRUE(yornsim::OverrideMachine(fleet_->model(), machine, *spec).has_value());
  }

  void SetGatewayLinkFault(const std::string& machine, const std::string& link, yornsim::LinkBehaviour behaviour,
                           std::uint32_t attempts = 0) {
    ASSERT_TRUE(yornsim::SetGatewayLinkFault(fleet_->model(), machine, link,
                                             yornsim::LinkFault{.behaviour = behaviour, .attempts = attempts})
                    .has_value());
  }

  yornsim::FleetSpec spec_;
};

}  // namespace qavo::test
