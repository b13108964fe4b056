// The configuration every QCU of a partition receives before training:
// segment by segment, each position's configuration from the builder of
// the segment's routing, with the QCU's sync groups from the partition's
// sync configuration and, in a partition of several segments, `enable_vdm`
// on every QCU. Hardware ids are filled in, and the messages grouped per
// agent, by the configure sequence.
//
// Thread-safety: pure functions apart from the tuning source they are
// given.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error/error.h"
#include "fabric/partition/configure_mode.h"
#include "fabric/partition/partition.h"
#include "fabric/requests/qcu_base_config.h"
#include "fabric/tuning/link_tuning.h"
#include "model/platform.h"

namespace qavo::fabric {

struct QcuLinkSegmentQcuConfigs {
  QcuConfigs qcu_config;  // position in the segment -> its configuration
};

// The configuration for the configure sequence's step: the base
// configuration, whatever the mode.
Result<std::vector<QcuLinkSegmentQcuConfigs>> GetPartitionConfig(const Partition& partition, qavo::Platform platform,
                                                                 ConfigureMode mode, LinkTuning& tuning);

// `platform` is the one the configure sequence found the partition's
// machines to share.
Result<std::vector<QcuLinkSegmentQcuConfigs>> GetPartitionBaseConfig(const Partition& partition,
                                                                     qavo::Platform platform, LinkTuning& tuning);

}  // namespace qavo::fabric
