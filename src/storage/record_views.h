// Views derived from a StateDocument inside one operation: which agents a
// cluster names, which cluster and which allocation each agent belongs to,
// and the agent check that an allocation's agents must pass. They are
// computed afresh each time and never stored.
//
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <vector>

#include "base/error/error.h"
#include "model/agent_id.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "storage/state_document.h"

namespace qavo {

// The distinct agents that the QCUs of the cluster's QCU-link domains name,
// in the order first named; none without a definition.
AgentIDs AgentsOfCluster(const ClusterState& cluster);

// The agents that the allocation lists, in its order; none without a
// definition.
AgentIDs AgentsOfAllocation(const AllocationState& allocation);

// Every agent named by a cluster, with that cluster. Were an agent named by
// two clusters, the later in identifier order would win.
std::map<AgentID, ClusterID> ClusterOfEachAgent(const StateDocument& document);

// Every agent listed by an allocation, with that allocation; the same
// last-wins rule.
std::map<AgentID, AllocationID> AllocationOfEachAgent(const StateDocument& document);

// Checks that `agents` may form an allocation: each is stored, belongs to a
// cluster, the same cluster as the agents before it, and to no allocation
// (this one included). Returns their common cluster, empty for no agents.
Result<ClusterID> CheckAgentsForAllocation(const StateDocument& document, const AgentIDs& agents);

}  // namespace qavo
