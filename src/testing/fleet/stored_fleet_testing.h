// The state document of a generated simulated fleet (yorn-sim's generator
// names its machines d<domain>-m<machine>): the stored cluster "c1" of
// every machine, its QCU-link domains meshed and its gateway domain
// looped (or switched), on qcum-p2, and one allocation holding every
// machine. Placement and the partition controller resolve partitions on the
// fleet through it.
//
// Thread-safety: plain functions.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "model/identifiers.h"
#include "qavoadmin.pb.h"
#include "storage/state_document.h"

namespace qavo::test {

inline constexpr int kStoredFleetQcusPerMachine = 4;

inline std::string FleetMachine(int domain, int machine) { return fmt::format("d{}-m{}", domain, machine); }

inline StateDocument StoredFleetDocument(int domains, int machines_per_domain, const AllocationID& allocation_id,
                                         yorngrpc::GatewayLinkDomainTopologyType topology = yorngrpc::GWLD_TT_LOOPED) {
  StateDocument document;
  document.version = kStorageVersion;
  yorngrpc::ClusterSpec& cluster = document.clusters[ClusterID("c1")].spec.emplace();
  cluster.set_topology(topology);
  cluster.set_platform(yorngrpc::PT_QCUM_P2);
  yorngrpc::AllocationSpec& allocation = document.allocations[allocation_id].spec.emplace();
  allocation.set_cluster_id("c1");
  document.partitions[allocation_id];
  for (int d = 0; d < domains; ++d) {
    yorngrpc::QcuLinkDomainSpec& domain = *cluster.add_qcu_link_domains();
    domain.set_topology(yorngrpc::QCULD_TT_MESH);
    for (int m = 0; m < machines_per_domain; ++m) {
      allocation.add_agent_ids(FleetMachine(d, m));
      for (int hw = 0; hw < kStoredFleetQcusPerMachine; ++hw) {
        yorngrpc::QcuLinkDomainQcu& qcu = *domain.add_qcus();
        qcu.set_agent_id(FleetMachine(d, m));
        qcu.set_qcu_hw_id(static_cast<std::uint32_t>(hw));
        qcu.set_topology_id(static_cast<std::uint32_t>(m * kStoredFleetQcusPerMachine + hw));
        qcu.set_qculink_domain_id(static_cast<std::uint32_t>(d));
      }
    }
  }
  return document;
}

}  // namespace qavo::test
