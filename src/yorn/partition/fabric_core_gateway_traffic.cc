// The stop of gateway traffic on every machine of a partition.

#include <utility>

#include "yorn/fabric_core.h"
#include "yorn/partition/traffic_stops.h"

namespace qavo {

Result<void> FabricCore::StopGwTraffic(const Context& ctx, const fabric::Partition& partition) {
  return Await<void>([&](Completion<void> done) { StartStopGwTraffic(ctx, *this, partition, std::move(done)); });
}

}  // namespace qavo
