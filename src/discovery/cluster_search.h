// The search of cluster discovery over the grids of the walk: every
// rectangle of agents whose rows are joined by gateway cables, stacked
// vertically by their place in the grid (the bottom row may wrap around to
// the top one when cabled so), then the QCU-link domain topology test (a
// vertical torus: every column's bottom agent cabled to its top one) and the
// gateway-link domain topology test (a horizontal loop: every row's first
// agent cabled to its last one), each cluster in a canonical rotation.
//
// Thread-safety: pure functions.
#pragma once

#include <vector>

#include "discovery/agent_matrix.h"
#include "discovery/agent_osfp_cluster.h"
#include "discovery/cabling_graph.h"

namespace qavo::discovery {

// Every candidate rectangle of every grid whose rows are gateway-looped
// (IsLooped), as mesh clusters with no gateway topology: grids in order,
// within a grid widths from the widest down, within a width in the order of
// each stack's first row. Only looped clusters can pass the gateway filter,
// which the QCU-link filter's rotation of rows does not change: the others
// are dropped as they are found, before they are made, since a grid of C
// columns has about C^2/2 candidates of up to C columns each.
std::vector<AgentOSFPCluster> FindLoopedClusters(const std::vector<AgentMatrix2D>& grids, const AgentOSFPGraph& graph);

bool IsTorus(const AgentOSFPCluster& cluster, const AgentOSFPGraph& graph);
bool IsLooped(const AgentOSFPCluster& cluster, const AgentOSFPGraph& graph);

// The torus and mesh variants that `requested` asks for (undefined: the
// torus variant of a cluster, if it is one, then its mesh variant); a
// torus's rows are rotated to start with the row in which its first column
// holds its greatest identifier.
std::vector<AgentOSFPCluster> FilterByQcuLinkDomainTopology(const std::vector<AgentOSFPCluster>& clusters,
                                                            const AgentOSFPGraph& graph,
                                                            yorngrpc::QcuLinkDomainTopologyType requested);
// The looped clusters, when `requested` is undefined or looped; their
// columns are rotated to start with the column that holds the smallest
// identifier. Clusters that are not looped are dropped.
std::vector<AgentOSFPCluster> FilterByGatewayLinkDomainTopology(const std::vector<AgentOSFPCluster>& clusters,
                                                                const AgentOSFPGraph& graph,
                                                                yorngrpc::GatewayLinkDomainTopologyType requested);

}  // namespace qavo::discovery
