/*
 * Narrows port data to the requested agents, builds their cable graph, lays it out on grids and
 * searches those for looped rectangles, which two topology filters then reduce and label. The
 * first error ends the call.
 */
#include "discovery/cluster_discovery.h"

#include <algorithm>

#include "discovery/cluster_search.h"
#include "discovery/grid_walk.h"

namespace qavo::discovery {

Result<std::vector<AgentOSFPCluster>> DiscoverClustersTopologies(
    const Context& ctx, Yorn& yorn, const AgentIDs& agents, yorngrpc::QcuLinkDomainTopologyType qcu_link_topology,
    yorngrpc::GatewayLinkDomainTopologyType gateway_topology, const LoggerPtr& logger) {
  Result<std::vector<AgentPortData>> data = GetAllAgentsPortData(ctx, yorn);
  if (!data) return Fail(data.error());
  return DiscoverClusters(*data, agents, qcu_link_topology, gateway_topology, logger);
}

Result<std::vector<AgentOSFPCluster>> DiscoverClusters(const std::vector<AgentPortData>& data, const AgentIDs& agents,
                                                       yorngrpc::QcuLinkDomainTopologyType qcu_link_topology,
                                                       yorngrpc::GatewayLinkDomainTopologyType gateway_topology,
                                                       const LoggerPtr& logger) {
  std::vector<AgentPortData> considered;
  // Must precede the graph: a cable to an agent left out then has one end here and joins nothing.
  std::ranges::copy_if(data, std::back_inserter(considered), [&](const AgentPortData& entry) {
    return std::ranges::find(agents, entry.agent) != agents.end();
  });
  AgentOSFPGraph graph;
  graph.AddAllAgents(considered);
  // Connections are keyed by one end, so mirroring lets a lookup from either cage find the other.
  if (auto connected = graph.AddAllConnections(considered, /*add_mirrored=*/true); !connected) {
    return Fail(connected.error());
  }
  const std::vector<AgentOSFPCluster> candidates = FindLoopedClusters(GraphToMatrices(graph, logger), graph);
  // The QCU-link filter resets the gateway topology to undefined, so the gateway filter, which
  // sets it to looped, must run last.
  return FilterByGatewayLinkDomainTopology(FilterByQcuLinkDomainTopology(candidates, graph, qcu_link_topology), graph,
                                           gateway_topology);
}

}  // namespace qavo::discovery
