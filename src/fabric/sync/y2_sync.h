// The Y2-compatible sync tables of one segment. Each QCU joins GS1, the
// group of its replica, and GS2, the group of its segment, chained through
// signals a, b and c; each gateway relays sync north to south inside the
// segment (the north-south-east-west mode). A segment that is a single
// machine looped back to itself has tables of its own.
//
// The tables divide the segment by its replica count: a count of 0, or more
// replicas than QCUs, is refused with the segment rule's message.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <map>

#include "base/error/error.h"
#include "fabric/sync/sync_configs.h"

namespace qavo::fabric {

// Position -> its group in the table of `n` QCUs in `replicas` replicas.
using SyncGroupTable = std::map<std::uint32_t, yorngrpc::QcuSyncConfig::QcuSyncGroupConfig>;

// Each position's GS1 from the replica table and GS2 from the segment's.
Result<SegmentQcuSyncConfigs> NewPartitionSegmentY2CompatQcuSyncConfig(std::uint32_t n, std::uint32_t replicas,
                                                                       bool looped);
Result<SyncGroupTable> GetQcuKxdY2Sync(std::uint32_t n, std::uint32_t replicas);
// The table of the whole segment: one replica.
SyncGroupTable GetQcuGlobalY2Sync(std::uint32_t n);
// Positions 0..3 of a single looped machine.
SyncGroupTable GetQcuSingleQCUMLoopedSync();

// The gateways of a segment of `n` QCUs; a size other than 1, 2, 4, 8, 16,
// 32 or 64 fails with "invalid segment size: %d".
Result<SegmentGatewaySyncConfigs> MakeY2NSEWGatewaySyncConfig(std::uint32_t n, bool looped);
SegmentGatewaySyncConfigs MakeSingleQCUMLoopedGatewaySyncConfig();

}  // namespace qavo::fabric
