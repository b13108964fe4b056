/*
 * Finds stored clusters and allocations by id and prepares cluster data for other code. Both
 * lookups read the whole list from storage, pass on a storage error as it is and report an absent
 * id as not found.
 */
#include "controller/placement_lookups.h"

#include "fabric/partition/resolve_partition.h"
#include "model/error_builders.h"
#include "qavoadmin.pb.h"

#include <algorithm>
#include <iterator>

namespace qavo {

// Takes the map by value so that the states can be moved out of it; only the ids are compared.
std::vector<std::pair<ClusterID, ClusterState>> SortedClusters(ClusterStates clusters) {
  std::vector<std::pair<ClusterID, ClusterState>> sorted(std::make_move_iterator(clusters.begin()),
                                                         std::make_move_iterator(clusters.end()));
  std::ranges::sort(sorted, {}, &std::pair<ClusterID, ClusterState>::first);
  return sorted;
}

yorngrpc::Cluster ClusterMessage(const ClusterID& id, const ClusterState& state) {
  yorngrpc::Cluster cluster;
  cluster.set_id(id.String());
  // A state without a spec gives a message that carries the id alone.
  if (state.Spec) *cluster.mutable_spec() = *state.Spec;
  return cluster;
}

Result<fabric::Partition> LookupPartitionCluster(const yorngrpc::PartitionSpec& spec, Storage& storage,
                                                 const fabric::AgentInfos& infos) {
  const Result<ClusterStates> clusters = storage.ListClusters();
  if (!clusters) return Fail(clusters.error());
  const ClusterID cluster_id(spec.cluster_id());
  const auto stored = clusters->find(cluster_id);
  if (stored == clusters->end()) return Fail(ErrClusterNotFound(cluster_id));
  return fabric::ResolvePartition(ClusterMessage(cluster_id, stored->second), spec, infos);
}

Result<AllocationState> LookupAllocation(Storage& storage, const AllocationID& id) {
  // An unspecified id is refused before storage is read.
  if (id.IsUnspecified()) return Fail(ErrAllocationNotFound(id));
  Result<AllocationStates> allocations = storage.ListAllocations();
  if (!allocations) return Fail(allocations.error());
  const auto stored = allocations->find(id);
  if (stored == allocations->end()) return Fail(ErrAllocationNotFound(id));
  // The list is this function's own, so the state can be moved out.
  return std::move(stored->second);
}

}  // namespace qavo
