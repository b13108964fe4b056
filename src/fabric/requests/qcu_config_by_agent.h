// The per-agent configure requests of a partition: the per-QCU
// configurations of every segment (partition_qcu_config.h) given their
// QCUs' hardware ids and grouped into one QcuConfigureRequest per agent, the
// message each machine receives in the configure sequence and the source of
// both ends' link configurations in the QCU-link training.
//
// Thread-safety: pure function.
#pragma once

#include <vector>

#include "base/error/error.h"
#include "fabric/partition/partition.h"
#include "fabric/requests/partition_qcu_config.h"
#include "fabric/requests/qcu_link_config_lookup.h"

namespace qavo::fabric {

// `configs` holds one entry per segment of `partition`, in order; each
// configuration moves into its agent's request. A segment count that
// differs, or a position past its segment's QCUs, fails.
Result<AgentQcuConfigureRequests> GetQcuConfigByAgent(const Partition& partition,
                                                      std::vector<QcuLinkSegmentQcuConfigs> configs);

}  // namespace qavo::fabric
