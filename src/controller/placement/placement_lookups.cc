/*
 * Turns stored records into the forms placement works on: clusters as a sorted list and as
 * messages, a partition definition resolved to its fabric form, and a single allocation picked out
 * of the stored ones.
 */
#include "controller/placement/placement_lookups.h"

#include "controller/placement/partition_cluster_resolver.h"
#include "fabric/partition/resolve_partition.h"
#include "model/error_builders.h"
#include "qavoadmin.pb.h"

#include <algorithm>
#include <iterator>

namespace qavo {

// Takes the states by value to move them out instead of copying. Sorting compares identifiers
// alone, which makes the order independent of the container's own.
std::vector<std::pair<ClusterID, ClusterState>> SortedClusters(ClusterStates clusters) {
  std::vector<std::pair<ClusterID, ClusterState>> sorted(std::make_move_iterator(clusters.begin()),
                                                         std::make_move_iterator(clusters.end()));
  std::ranges::sort(sorted, {}, &std::pair<ClusterID, ClusterState>::first);
  return sorted;
}

// A cluster stored without a spec yields a message with only its identifier.
yorngrpc::Cluster ClusterMessage(const ClusterID& id, const ClusterState& state) {
  yorngrpc::Cluster cluster;
  cluster.set_id(id.String());
  if (state.spec) *cluster.mutable_spec() = *state.spec;
  return cluster;
}

Result<fabric::Partition> LookupPartitionCluster(const yorngrpc::PartitionSpec& spec, Storage& storage,
                                                 const fabric::AgentInfos& infos) {
  return PartitionClusterResolver(storage).Resolve(spec, infos);
}

// Reads the whole list to find one entry, then moves that entry out of the local copy. A read
// error is passed on as it is, distinct from the unknown allocation.
Result<AllocationState> LookupAllocation(Storage& storage, const AllocationID& id) {
  if (id.IsUnspecified()) return Fail(ErrAllocationNotFound(id));
  Result<AllocationStates> allocations = storage.ListAllocations();
  if (!allocations) return Fail(allocations.error());
  const auto stored = allocations->find(id);
  if (stored == allocations->end()) return Fail(ErrAllocationNotFound(id));
  return std::move(stored->second);
}

}  // namespace qavo
