// The grid walk of cluster discovery: lays every connected set of agents of
// the cabling graph out on a grid (agent_matrix.h), from an agent not yet
// placed, exploring first the whole column of each cell taken, then its
// right and left neighbours, breadth first. A grid holds exactly the agents
// reachable from its start agent through the four sides' cables.
//
// Thread-safety: a pure function of the graph.
#pragma once

#include <vector>

#include "discovery/agent_matrix.h"
#include "discovery/cabling_graph.h"
#include "logging/logger.h"

namespace qavo::discovery {

// One grid per connected set, in the order the walk built them; the start
// agents are taken in the graph's order.
std::vector<AgentMatrix2D> GraphToMatrices(const AgentOSFPGraph& graph, const LoggerPtr& logger);

}  // namespace qavo::discovery
