// SimpleAllocationAllocator chooses among candidate allocations first fit:
// the first candidate of the wanted size, in the wanted cluster, none of
// whose agents an existing allocation of its cluster holds.
//
// The allocator lives for one placement.
//
// Thread-safety: a plain value; concurrent reads are safe.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error/error.h"
#include "model/identifiers.h"
#include "qavoadmin.pb.h"

namespace qavo {

// Every machine carries four QCUs: an allocation of n agents has 4n.
inline constexpr int kQcusPerAgent = 4;

class SimpleAllocationAllocator {
 public:
  SimpleAllocationAllocator(std::vector<yorngrpc::AllocationSpec> candidates,
                            const std::vector<yorngrpc::Allocation>& existing);

  // The first eligible candidate of `size` QCUs (four per agent) in
  // `cluster` (any cluster when it is empty).
  Result<yorngrpc::AllocationSpec> AllocateAllocation(int size, const ClusterID& cluster) const;

 private:
  bool IsAnyAgentInUse(const yorngrpc::AllocationSpec& candidate) const;

  std::vector<yorngrpc::AllocationSpec> eligible_allocs_;
  // Cluster -> the agents that existing allocations hold there.
  std::unordered_map<std::string, std::unordered_set<std::string>> agents_in_use_;
};

}  // namespace qavo
