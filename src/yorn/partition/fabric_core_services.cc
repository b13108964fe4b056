// The QCUoF service check of a partition, which the partition controller's
// health loop runs.

#include "yorn/fabric_core.h"
#include "yorn/partition/partition_steps.h"

namespace qavo {

Result<void> FabricCore::CheckServiceStatus(const Context& ctx, const fabric::Partition& partition) {
  return partition_steps::CheckServiceStatus(*this, ctx, partition);
}

}  // namespace qavo
