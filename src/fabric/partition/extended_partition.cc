/*
 * Copies the counts and platform out of the shape at construction, so later changes to the shape
 * have no effect here.
 */
#include "fabric/partition/extended_partition.h"

namespace qavo::fabric::sync {

ExtendedPartition::ExtendedPartition(const PartitionShape& shape)
    : segments_(shape.GetNumSegments()),
      kxds_(shape.GetNumKxdsPerSegment()),
      replicas_(shape.GetNumReplicasPerKxd()),
      qcus_(shape.GetNumQcusPerReplica()),
      platform_(shape.GetPlatform()) {}

}  // namespace qavo::fabric::sync
