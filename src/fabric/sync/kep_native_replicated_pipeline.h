// KepNativeReplicatedPipeline is the sync profile of
// ConfigTypeKepNativeReplicatedPipeline. It checks the partition (the
// rack-native checks, and at most four QCUs per replica) and then refuses:
// the wiring of this type is not implemented.
//
// Thread-safety: immutable; the operations may run concurrently.
#pragma once

#include "fabric/partition/extended_partition.h"
#include "fabric/sync/sync_profile.h"

namespace qavo::fabric::sync {

class KepNativeReplicatedPipeline final : public Sync {
 public:
  explicit KepNativeReplicatedPipeline(ExtendedPartition partition) : partition_(partition) {}

  Result<GatewaySyncConfigs> GetGwSyncConfig() const override;
  Result<QcuSyncConfigs> GetQcuSyncConfig() const override;

 private:
  // The checks and, when they pass, the refusal.
  Error Refusal() const;

  ExtendedPartition partition_;
};

}  // namespace qavo::fabric::sync
