// Cluster discovery proposes clusters from the way the machines are cabled.
// From the agents' cable data it lays the agents out on grids, QCU-link
// cables joining vertical neighbours and gateway cables horizontal ones,
// and proposes every rectangle of the grids whose columns can be QCU-link
// domains and whose rows are joined by gateway cables, with the topologies
// requested. Nothing is stored: the result only lists possible clusters.
//
//   Result<std::vector<AgentOSFPCluster>> options = DiscoverClustersTopologies(
//       ctx, yorn, agents, request.qculink_topology(), request.gw_topology(), logger);
//
// The administrator service's ListDiscoveredClusters calls it.
//
// Thread-safety: every call works on its own data; only the agent queries
// run in parallel, and they end before the graph is built.
#pragma once

#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "discovery/agent_osfp_cluster.h"
#include "discovery/cabling_graph.h"
#include "logging/logger.h"
#include "model/agent_id.h"

namespace qavo::discovery {

// The clusters of the agents `agents` that match both topologies (an
// undefined one matching any); every cluster returned is gateway-looped.
// All agents that the fabric core holds are asked for their cable data, and
// the failure of any fails the call; the cable checks concern the agents
// considered only. An agent that the cabling places where another was
// placed already drops out, with a warning on `logger`.
Result<std::vector<AgentOSFPCluster>> DiscoverClustersTopologies(
    const Context& ctx, Yorn& yorn, const AgentIDs& agents, yorngrpc::QcuLinkDomainTopologyType qcu_link_topology,
    yorngrpc::GatewayLinkDomainTopologyType gateway_topology, const LoggerPtr& logger);

// The same from port data already read.
Result<std::vector<AgentOSFPCluster>> DiscoverClusters(const std::vector<AgentPortData>& data, const AgentIDs& agents,
                                                       yorngrpc::QcuLinkDomainTopologyType qcu_link_topology,
                                                       yorngrpc::GatewayLinkDomainTopologyType gateway_topology,
                                                       const LoggerPtr& logger);

}  // namespace qavo::discovery
