/*
 * Compares agent ids only; which QCUs of an agent are used plays no part.
 */
#include "controller/allocations/allocation_containment.h"

namespace qavo {

bool ContainsPartition(const AllocationState& allocation, const fabric::Partition& partition) {
  return allocation.ContainsAllAgents(partition.GetAgentIDs());
}

}  // namespace qavo
