/*
 * Walks the tables of a document to work out which agents belong to which cluster and allocation.
 * The two maps are built from the per-record lists, and CheckAgentsForAllocation looks each
 * candidate agent up in both.
 */
#include "storage/record_views.h"

#include <algorithm>

#include "model/error_builders.h"

namespace qavo {

AgentIDs AgentsOfCluster(const ClusterState& cluster) {
  AgentIDs agents;
  if (!cluster.spec) return agents;
  for (const auto& domain : cluster.spec->qcu_link_domains()) {
    for (const auto& qcu : domain.qcus()) {
      AgentID agent(qcu.agent_id());
      // A linear search keeps the order of first mention, which a set would lose: QCUs naming a2,
      // a1, a2 give a2, a1.
      if (std::ranges::find(agents, agent) == agents.end()) agents.push_back(std::move(agent));
    }
  }
  return agents;
}

AgentIDs AgentsOfAllocation(const AllocationState& allocation) {
  AgentIDs agents;
  if (!allocation.spec) return agents;
  for (const std::string& agent : allocation.spec->agent_ids()) agents.emplace_back(agent);
  return agents;
}

std::map<AgentID, ClusterID> ClusterOfEachAgent(const StateDocument& document) {
  std::map<AgentID, ClusterID> clusters;
  for (const auto& [id, cluster] : document.clusters) {
    // Clusters come in ascending order and each assignment overwrites, hence the last one wins.
    for (AgentID& agent : AgentsOfCluster(cluster)) clusters.insert_or_assign(std::move(agent), id);
  }
  return clusters;
}

std::map<AgentID, AllocationID> AllocationOfEachAgent(const StateDocument& document) {
  std::map<AgentID, AllocationID> allocations;
  for (const auto& [id, allocation] : document.allocations) {
    for (AgentID& agent : AgentsOfAllocation(allocation)) allocations.insert_or_assign(std::move(agent), id);
  }
  return allocations;
}

Result<ClusterID> CheckAgentsForAllocation(const StateDocument& document, const AgentIDs& agents) {
  const std::map<AgentID, AllocationID> allocation_of = AllocationOfEachAgent(document);
  const std::map<AgentID, ClusterID> cluster_of = ClusterOfEachAgent(document);
  ClusterID common;
  for (const AgentID& agent : agents) {
    if (!document.agents.contains(agent)) return Fail(ErrAgentNotFound(agent));
    const auto cluster = cluster_of.find(agent);
    // For the first agent common is still empty, so the error then carries no cluster.
    if (cluster == cluster_of.end()) return Fail(ErrAgentNotInCluster(agent, common));
    // The first agent has nothing to match; it sets the cluster for the rest. With a1 in c1 and a2
    // in c2, {a1, a2} fails on a2 against c1.
    if (common.IsValid() && cluster->second != common) return Fail(ErrAgentNotInCluster(agent, common));
    if (const auto allocation = allocation_of.find(agent); allocation != allocation_of.end()) {
      return Fail(ErrAgentInAllocation(agent, allocation->second, cluster->second));
    }
    common = cluster->second;
  }
  return common;
}

}  // namespace qavo
