// The sync configuration of a partition, by its sync type: the
// Y2-compatible tables for each segment (joined west to east across
// segments), the rack-native profiles for the two KEP-native types, and a
// refusal for independent rails, which is not implemented.
//
// Thread-safety: pure functions.
#pragma once

#include "base/error/error.h"
#include "fabric/partition/partition.h"
#include "fabric/partition/qcu_link_segment.h"
#include "fabric/sync/sync_configs.h"

namespace qavo::fabric {

// Segment -> QCU position -> the QCU's sync groups.
Result<QcuSyncConfigs> GetQcuSyncConfig(const Partition& partition);
// QCU position -> sync groups of one Y2-compatible segment.
Result<SegmentQcuSyncConfigs> GetQcuSyncConfig(const QcuLinkSegment& segment);

// Segment -> gateway index -> the gateway's sync settings.
Result<GatewaySyncConfigs> GetGatewaySyncConfig(const Partition& partition);
// Gateway index -> sync settings of one Y2-compatible segment.
Result<SegmentGatewaySyncConfigs> GetGatewaySyncConfig(const QcuLinkSegment& segment);

}  // namespace qavo::fabric
