// SimplePartitionAllocator chooses among candidate partitions first fit:
// the first candidate of the wanted size, in the wanted allocation, none of
// whose QCUs an existing partition of its cluster holds. For a relocation
// it takes the n-th such candidate instead, counting around the list.
//
// Two partitions of one cluster overlap when they share a QCU key (its
// QCU-link domain's index in the cluster and its position there).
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
#include "controller/placement/qcu_key.h"
#include "model/identifiers.h"
#include "qavouser.pb.h"

namespace qavo {

class SimplePartitionAllocator {
 public:
  // `candidates` in the order they were found; `existing` the partitions
  // that already hold QCUs where the new one is to go.
  SimplePartitionAllocator(std::vector<yorngrpc::PartitionSpec> candidates,
                           const std::vector<yorngrpc::Partition>& existing);

  // The first eligible candidate of `size` QCUs, in `allocation` (any
  // allocation when it is empty).
  Result<yorngrpc::PartitionSpec> AllocatePartition(int size, const AllocationID& allocation) const;
  // Whether `candidate` is eligible: of `size` QCUs, in `allocation` (any
  // when it is empty), and on none of the QCUs in use.
  bool Fits(const yorngrpc::PartitionSpec& candidate, int size, const AllocationID& allocation) const;
  // The eligible candidate at position `retry` modulo their number.
  Result<yorngrpc::PartitionSpec> AllocateAlternativePartition(int size, int retry,
                                                               const AllocationID& allocation) const;

 private:
  Result<std::vector<const yorngrpc::PartitionSpec*>> GetEligiblePartitions(int size,
                                                                            const AllocationID& allocation) const;
  bool IsAnyQcuInUse(const yorngrpc::PartitionSpec& candidate) const;

  std::vector<yorngrpc::PartitionSpec> part_list_;
  // Cluster -> the keys of the QCUs that existing partitions hold there.
  std::unordered_map<std::string, std::unordered_set<QcuKey>> qcus_in_use_;
};

}  // namespace qavo
