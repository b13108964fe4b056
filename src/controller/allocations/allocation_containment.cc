#include "controller/allocations/allocation_containment.h"

namespace qavo {

bool ContainsPartition(const AllocationState& allocation, const fabric::Partition& partition) {
  return allocation.ContainsAllAgents(partition.GetAgentIDs());
}

bool ContainsPartitionMapping(const AllocationState& allocation, const fabric::Cluster& cluster,
                              const fabric::PartitionMapping& mapping, fabric::ConfigType sync_type) {
  const Result<fabric::Partition> partition = mapping.MapToCluster(cluster, sync_type);
  return partition && ContainsPartition(allocation, *partition);
}

}  // namespace qavo
