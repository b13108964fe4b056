/*
 * Filters a fixed candidate list against the QCUs held in each cluster and hands out a copy of one
 * match. The constructor builds the key sets; later calls only read them, so a partition handed
 * out is not recorded as in use and repeating a call gives the same answer. Both allocation
 * methods draw on GetEligiblePartitions, which keeps list order.
 */
#include "controller/placement/simple_partition_allocator.h"

#include <cstddef>
#include <utility>

#include "model/error_builders.h"

namespace qavo {

SimplePartitionAllocator::SimplePartitionAllocator(std::vector<yorngrpc::PartitionSpec> candidates,
                                                   const std::vector<yorngrpc::Partition>& existing)
    : part_list_(std::move(candidates)) {
  for (const yorngrpc::Partition& partition : existing) {
    // Keys are grouped by cluster because equal domain and position numbers in different clusters
    // are different QCUs.
    std::unordered_set<QcuKey>& keys = qcus_in_use_[partition.spec().cluster_id()];
    for (const yorngrpc::PartitionQcu& qcu : partition.spec().qcus()) keys.insert(KeyOf(qcu));
  }
}

bool SimplePartitionAllocator::IsAnyQcuInUse(const yorngrpc::PartitionSpec& candidate) const {
  const auto in_use = qcus_in_use_.find(candidate.cluster_id());
  if (in_use == qcus_in_use_.end()) return false;
  for (const yorngrpc::PartitionQcu& qcu : candidate.qcus()) {
    if (in_use->second.contains(KeyOf(qcu))) return true;
  }
  return false;
}

bool SimplePartitionAllocator::Fits(const yorngrpc::PartitionSpec& candidate, int size,
                                    const AllocationID& allocation) const {
  // The size must match exactly, and the cheap comparisons run before the key lookups.
  return candidate.qcus_size() == size &&
         (allocation.IsUnspecified() || candidate.allocation_id() == allocation.String()) && !IsAnyQcuInUse(candidate);
}

Result<std::vector<const yorngrpc::PartitionSpec*>> SimplePartitionAllocator::GetEligiblePartitions(
    int size, const AllocationID& allocation) const {
  if (size < 0) return Fail(ErrPartitionSizeIsNegative(size));
  std::vector<const yorngrpc::PartitionSpec*> eligible;
  for (const yorngrpc::PartitionSpec& candidate : part_list_) {
    // These pointers refer into `part_list_`, so they must not outlive the allocator.
    if (Fits(candidate, size, allocation)) eligible.push_back(&candidate);
  }
  // Failing here means a successful result is never empty, which the modulo in
  // AllocateAlternativePartition relies on.
  if (eligible.empty()) return Fail(ErrNoFreePartitionsWithSize(size, allocation));
  return eligible;
}

Result<yorngrpc::PartitionSpec> SimplePartitionAllocator::AllocatePartition(int size,
                                                                            const AllocationID& allocation) const {
  return AllocateAlternativePartition(size, 0, allocation);
}

Result<yorngrpc::PartitionSpec> SimplePartitionAllocator::AllocateAlternativePartition(
    int size, int retry, const AllocationID& allocation) const {
  const Result<std::vector<const yorngrpc::PartitionSpec*>> eligible = GetEligiblePartitions(size, allocation);
  if (!eligible) return Fail(eligible.error());
  // With 3 eligible candidates, `retry` 4 gives position 1; a negative `retry` counts as 0, before
  // the cast could make it huge.
  const auto position = static_cast<std::size_t>(retry < 0 ? 0 : retry) % eligible->size();
  return *(*eligible)[position];
}

}  // namespace qavo
