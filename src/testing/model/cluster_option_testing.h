// Test helper: a discovered cluster option made of its topologies and the
// agent ids of each of its QCU-link domains.
//
// Thread-safety: pure function.
#pragma once

#include <string>
#include <vector>

#include "qavoadmin.pb.h"

namespace qavo::test {

inline yorngrpc::ListDiscoveredClustersReply_ClusterOption MakeClusterOption(
    yorngrpc::QcuLinkDomainTopologyType qculink, yorngrpc::GatewayLinkDomainTopologyType gateway,
    const std::vector<std::vector<std::string>>& domains) {
  yorngrpc::ListDiscoveredClustersReply_ClusterOption option;
  option.set_qculink_topology(qculink);
  option.set_gw_topology(gateway);
  option.set_num_qculink_domains(static_cast<std::uint32_t>(domains.size()));
  for (const auto& agents : domains) {
    auto& domain = *option.add_qcu_link_domains();
    for (const std::string& agent : agents) domain.add_agent_ids(agent);
  }
  return option;
}

}  // namespace qavo::test
