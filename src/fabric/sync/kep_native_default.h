// KepNativeDefault is the sync profile of ConfigTypeKepNativeDefault. Every
// QCU joins GS1 with the other QCUs of its replica and GS2 with the other
// QCUs of its segment; every gateway relays both groups along the north-south
// chain of its segment. With several segments the segments' GS2 groups are
// joined east to west, mastered by the middle segment.
//
// Thread-safety: immutable; the operations may run concurrently.
#pragma once

#include "fabric/partition/extended_partition.h"
#include "fabric/sync/sync_profile.h"

namespace qavo::fabric::sync {

class KepNativeDefault final : public Sync {
 public:
  explicit KepNativeDefault(ExtendedPartition partition) : partition_(partition) {}

  Result<GatewaySyncConfigs> GetGwSyncConfig() const override;
  Result<QcuSyncConfigs> GetQcuSyncConfig() const override;

 private:
  ExtendedPartition partition_;
};

}  // namespace qavo::fabric::sync
