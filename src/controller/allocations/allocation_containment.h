// Whether a partition, or a candidate partition of a cluster, lies wholly
// inside an allocation: every agent of its QCUs is one of the allocation's
// agents.
//
// Thread-safety: pure functions.
#pragma once

#include "fabric/candidates/partition_mapping.h"
#include "fabric/cluster/cluster.h"
#include "fabric/partition/partition.h"
#include "fabric/sync/config_type.h"
#include "model/records.h"

namespace qavo {

// True for a partition without agents.
bool ContainsPartition(const AllocationState& allocation, const fabric::Partition& partition);

// The candidate mapped onto `cluster` with `sync_type` (which does not
// change its agents); false when it cannot be mapped.
bool ContainsPartitionMapping(const AllocationState& allocation, const fabric::Cluster& cluster,
                              const fabric::PartitionMapping& mapping, fabric::ConfigType sync_type);

}  // namespace qavo
