/*
 * Picks one allocation spec from a list of candidates. The constructor gathers the agents already
 * held, cluster by cluster, and AllocateAllocation tests the candidates against that index in the
 * order given. Neither changes after construction, so a returned candidate is not marked as taken
 * and repeating a call gives the same answer.
 */
#include "controller/allocations/simple_allocation_allocator.h"

#include <utility>

#include "model/error_builders.h"

namespace qavo {

SimpleAllocationAllocator::SimpleAllocationAllocator(std::vector<yorngrpc::AllocationSpec> candidates,
                                                     const std::vector<yorngrpc::Allocation>& existing)
    : eligible_allocs_(std::move(candidates)) {
  for (const yorngrpc::Allocation& allocation : existing) {
    // The first allocation seen for a cluster creates its set; later ones add to it.
    std::unordered_set<std::string>& agents = agents_in_use_[allocation.spec().cluster_id()];
    agents.insert(allocation.spec().agent_ids().begin(), allocation.spec().agent_ids().end());
  }
}

bool SimpleAllocationAllocator::IsAnyAgentInUse(const yorngrpc::AllocationSpec& candidate) const {
  const auto in_use = agents_in_use_.find(candidate.cluster_id());
  if (in_use == agents_in_use_.end()) return false;
  for (const std::string& agent : candidate.agent_ids()) {
    if (in_use->second.contains(agent)) return true;
  }
  return false;
}

Result<yorngrpc::AllocationSpec> SimpleAllocationAllocator::AllocateAllocation(int size,
                                                                               const ClusterID& cluster) const {
  if (size < 0) return Fail(ErrAllocationSizeIsNegative(size));
  for (const yorngrpc::AllocationSpec& candidate : eligible_allocs_) {
    // The size must match exactly: 8 accepts only candidates of two agents.
    if (kQcusPerAgent * candidate.agent_ids_size() != size) continue;
    if (cluster.IsValid() && candidate.cluster_id() != cluster.String()) continue;
    if (IsAnyAgentInUse(candidate)) continue;
    return candidate;
  }
  return Fail(ErrNoFreeAllocationsWithSize(size, cluster));
}

}  // namespace qavo
