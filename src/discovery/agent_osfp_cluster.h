// AgentOSFPCluster is one cluster that cluster discovery proposes: its
// columns are its QCU-link domains, each listing its agents from the top row
// down (all columns of one length), with the QCU-link domain topology (mesh
// or torus) and the gateway-link domain topology (looped) its cabling
// allows.
//
// Thread-safety: a plain value.
#pragma once

#include <vector>

#include "model/agent_id.h"

namespace yorngrpc {
enum QcuLinkDomainTopologyType : int;      // qavoadmin.proto
enum GatewayLinkDomainTopologyType : int;  // qavoadmin.proto
}  // namespace yorngrpc

namespace qavo::discovery {

struct AgentOSFPCluster {
  std::vector<AgentIDs> agents;
  yorngrpc::QcuLinkDomainTopologyType qcu_link_domain_topology{};
  yorngrpc::GatewayLinkDomainTopologyType gateway_link_domain_topology{};

  friend bool operator==(const AgentOSFPCluster&, const AgentOSFPCluster&) = default;
};

}  // namespace qavo::discovery
