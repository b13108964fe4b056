// JsonStorage: the cluster records.
#include <utility>

#include "model/error_builders.h"
#include "storage/json_storage.h"
#include "storage/record_views.h"

namespace qavo {

Result<void> JsonStorage::InsertCluster(const ClusterID& id, const ClusterState& cluster) {
  const Result<void> changed = state_->Update([&](StateDocument& document) -> Result<void> {
    if (id.IsInvalid()) return Fail(ErrClusterNameIsInvalid(id));
    if (document.clusters.contains(id)) return Fail(ErrClusterAlreadyExists(id));
    // Built once, so that each agent of the new cluster costs one look-up and not a search through
    // all clusters.
    const std::map<AgentID, ClusterID> cluster_of = ClusterOfEachAgent(document);
    for (const AgentID& agent : AgentsOfCluster(cluster)) {
      // One agent already taken refuses the whole cluster; nothing has been stored at this point.
      // The error names the cluster that holds the agent.
      if (const auto stored = cluster_of.find(agent); stored != cluster_of.end()) {
        return Fail(ErrAgentAlreadyInCluster(agent, stored->second));
      }
    }
    document.clusters.emplace(id, cluster);
    return {};
  });
  if (!changed) return Fail(ErrClusterFailedToInsert(id, changed.error()));
  return {};
}

Result<void> JsonStorage::DeleteCluster(const ClusterID& id) {
  const Result<void> changed = state_->Update([&](StateDocument& document) -> Result<void> {
    const auto cluster = document.clusters.find(id);
    if (cluster == document.clusters.end()) return Fail(ErrClusterNotFound(id));
    // Partitions are kept per allocation, so the tables of all allocations are searched. A
    // partition without a definition names no cluster and does not stop the removal.
    for (const auto& [allocation, partitions] : document.partitions) {
      for (const auto& [partition, record] : partitions) {
        if (record.spec && record.spec->cluster_id() == id.String()) return Fail(ErrPartitionInCluster(partition, id));
      }
    }
    // Allocations are checked through the agents and not through their stored cluster name: one
    // allocated agent is enough to keep the cluster.
    const std::map<AgentID, AllocationID> allocation_of = AllocationOfEachAgent(document);
    for (const AgentID& agent : AgentsOfCluster(cluster->second)) {
      if (const auto allocation = allocation_of.find(agent); allocation != allocation_of.end()) {
        return Fail(ErrAgentInAllocation(agent, allocation->second, id));
      }
    }
    // The iterator from the look-up is still valid, as the checks in between only read the
    // document.
    document.clusters.erase(cluster);
    return {};
  });
  if (!changed) return Fail(ErrClusterFailedToRemove(id, changed.error()));
  return {};
}

Result<void> JsonStorage::RenameCluster(const ClusterID& current, const ClusterID& renamed) {
  const Result<void> changed = state_->Update([&](StateDocument& document) -> Result<void> {
    // As with agents, the new name is tested first: once the node is extracted, a refusal would
    // have to put it back.
    if (document.clusters.contains(renamed)) return Fail(ErrClusterAlreadyExists(renamed));
    auto record = document.clusters.extract(current);
    if (record.empty()) return Fail(ErrClusterNotFound(current));
    // The key of an extracted node may be changed in place, so the cluster's state moves to the
    // new name uncopied.
    record.key() = renamed;
    document.clusters.insert(std::move(record));
    return {};
  });
  if (!changed) return Fail(ErrClusterFailedToRename(current, renamed, changed.error()));
  return {};
}

Result<ClusterStates> JsonStorage::ListClusters() {
  const Result<StateSnapshot> document = state_->Read();
  if (!document) return Fail(ErrClustersFailedToList(document.error()));
  // Copies the records out, so that the caller need not hold the snapshot.
  return ClusterStates((*document)->clusters.begin(), (*document)->clusters.end());
}

}  // namespace qavo
