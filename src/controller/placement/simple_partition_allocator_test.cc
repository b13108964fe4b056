/*
 * Exercises SimplePartitionAllocator through the two lists its constructor takes, the candidates
 * and the partitions already held. Candidate builds specs on consecutive positions of one domain,
 * and Existing turns such a spec into a held partition of a given cluster. The first two tests
 * recognise the chosen candidate by its allocation, its first QCU or its QCU count, so the order
 * of the candidate lists matters there. The last one lists no candidates and puts single-QCU specs
 * to Fits.
 */
#include "controller/placement/simple_partition_allocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/error_kinds.h"

namespace qavo {
namespace {

// A candidate of cluster c1 in allocation `allocation` on positions
// first..first+size-1 of domain `domain`.
yorngrpc::PartitionSpec Candidate(const std::string& allocation, int domain, int first, int size) {
  yorngrpc::PartitionSpec spec;
  spec.set_cluster_id("c1");
  spec.set_allocation_id(allocation);
  // A first of -1 with size 1 still runs once, for p = -1, and the cast below stores it as
  // 4294967295.
  for (int p = first; p < first + size; ++p) {
    yorngrpc::PartitionQcu& qcu = *spec.add_qcus();
    qcu.set_qculink_domain_topology_id(static_cast<std::uint32_t>(domain));
    qcu.set_topology_id(static_cast<std::uint32_t>(p));
    qcu.set_qculink_domain_routing_id(7);  // plays no part in the key
  }
  return spec;
}

yorngrpc::Partition Existing(const std::string& cluster, int domain, int position) {
  yorngrpc::Partition partition;
  partition.set_id("held");
  *partition.mutable_spec() = Candidate("a", domain, position, 1);
  // Must follow the assignment of the whole spec, which carries c1 and would overwrite the
  // cluster.
  partition.mutable_spec()->set_cluster_id(cluster);
  return partition;
}

// c1 holds position 3 of domain 0, which rules out the candidate on 0 to 3, so size 4 in no
// particular allocation falls to b. The partition on position 5 belongs to c2 and does not block 4
// to 7, the answer for allocation a.
TEST(SimplePartitionAllocatorTest, FirstFitSkipsBusyForeignAndMisfitCandidates) {
  const SimplePartitionAllocator allocator(
      {Candidate("a", 0, 0, 2), Candidate("a", 0, 0, 4), Candidate("b", 1, 0, 4), Candidate("a", 0, 4, 4)},
      {Existing("c1", 0, 3), Existing("c2", 0, 5)});
  EXPECT_EQ(allocator.AllocatePartition(4, AllocationID())->allocation_id(), "b");
  EXPECT_EQ(allocator.AllocatePartition(4, AllocationID("a"))->qcus(0).topology_id(), 4u);
  EXPECT_EQ(allocator.AllocatePartition(2, AllocationID("a"))->qcus_size(), 2);

  const auto none = allocator.AllocatePartition(8, AllocationID("a"));
  EXPECT_EQ(none.error().message(), "no free partition of size 8 found for the specified routing in allocation \"a\"");
  EXPECT_TRUE(Is(none.error(), ErrEntitiesExhausted));
  const auto negative = allocator.AllocatePartition(-1, AllocationID());
  EXPECT_EQ(negative.error().message(), "invalid argument: partition size must be positive but was -1");
  EXPECT_TRUE(Is(negative.error(), ErrInvalidArgument));
}

// The retry counts modulo the number of eligible candidates: of three, retry 2 takes index 2 at
// position 8, 3 wraps to index 0, and 4 is index 1 again.
TEST(SimplePartitionAllocatorTest, AlternativesCountAroundTheEligibleList) {
  const SimplePartitionAllocator allocator({Candidate("a", 0, 0, 4), Candidate("a", 0, 4, 4), Candidate("a", 0, 8, 4)},
                                           {});
  const struct {
    int retry;
    std::uint32_t first_position;
  } kCases[] = {{1, 4}, {2, 8}, {3, 0}, {4, 4}};
  for (const auto& c : kCases) {
    EXPECT_EQ(allocator.AllocateAlternativePartition(4, c.retry, AllocationID("a"))->qcus(0).topology_id(),
              c.first_position)
        << c.retry;
  }
  // With one candidate each retry lands on it, as 5 modulo 1 is 0.
  const SimplePartitionAllocator one({Candidate("a", 0, 4, 4)}, {});
  EXPECT_EQ(one.AllocateAlternativePartition(4, 5, AllocationID("a"))->qcus(0).topology_id(), 4u);
}

// A QCU is its domain and its position: the same numbers the other way
// round, or the widest ones, name other QCUs.
TEST(SimplePartitionAllocatorTest, QcusOverlapOnlyOnTheSameDomainAndPosition) {
  constexpr int kWidest = -1;  // 4294967295 once stored
  const SimplePartitionAllocator allocator({}, {Existing("c1", 3, 12), Existing("c1", kWidest, 0)});
  const struct {
    int domain;
    int position;
    bool fits;
  } kCases[] = {{3, 12, false}, {12, 3, true}, {3, 13, true}, {kWidest, 0, false}, {0, kWidest, true}, {0, 0, true}};
  for (const auto& c : kCases) {
    EXPECT_EQ(allocator.Fits(Candidate("a", c.domain, c.position, 1), 1, AllocationID()), c.fits)
        << c.domain << "." << c.position;
  }
}

}  // namespace
}  // namespace qavo
