// Whether a partition lies wholly inside an allocation: every agent of its
// QCUs is one of the allocation's agents.
//
// Thread-safety: pure functions.
#pragma once

#include "fabric/partition/partition.h"
#include "model/records.h"

namespace qavo {

// True for a partition without agents.
bool ContainsPartition(const AllocationState& allocation, const fabric::Partition& partition);

}  // namespace qavo
