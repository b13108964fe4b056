// Sync is a sync profile: the rule that computes the QCU and gateway sync
// settings of a partition for one rack-native sync type from the
// partition's shape. New makes the profile of a type:
// ConfigTypeKepNativeDefault computes the groups; the replicated pipeline
// checks the shape and refuses as unimplemented; the other types have no
// profile (the Y2-compatible settings are built by the partition itself).
//
// Both profiles serve only qcum-p2 and qcum-p2.2 partitions; every failure
// comes without settings.
//
// Thread-safety: a profile is immutable; its operations may run
// concurrently.
#pragma once

#include <memory>

#include "base/error/error.h"
#include "fabric/partition/partition_shape.h"
#include "fabric/sync/config_type.h"
#include "fabric/sync/sync_configs.h"

namespace qavo::fabric::sync {

class Sync {
 public:
  virtual ~Sync() = default;

  // Segment -> gateway index -> the gateway's sync settings.
  virtual Result<GatewaySyncConfigs> GetGwSyncConfig() const = 0;
  // Segment -> QCU position -> the QCU's sync groups.
  virtual Result<QcuSyncConfigs> GetQcuSyncConfig() const = 0;
};

// The profile of `type` over `shape`; a type without profile fails with
// "sync type %s %w" and the not-implemented kind.
Result<std::unique_ptr<Sync>> New(ConfigType type, const PartitionShape& shape);

}  // namespace qavo::fabric::sync
