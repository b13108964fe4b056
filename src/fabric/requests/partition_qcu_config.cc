/*
 * Gathers a partition's QCU configurations in two layers. Sync groups for the whole partition are
 * computed first; then the segments are walked in order, a routing-specific builder makes the base
 * configurations, and sync and the VDM flag are written onto them. The first failure ends the walk
 * and discards segments already built.
 */
#include "fabric/requests/partition_qcu_config.h"

#include <utility>

#include "fabric/sync/partition_sync.h"

namespace qavo::fabric {
namespace {

Result<QcuConfigs> BuildSegment(const QcuLinkSegment& segment, qavo::Platform platform, LinkTuning& tuning) {
  const auto n = static_cast<std::uint32_t>(segment.qcus.size());
  const std::vector<AgentDetails> agents = segment.GetAgentDetails();
  switch (segment.routing) {
    case QcuLinkDomainRouting::DNC:
      return MakeDncBaseConfig(platform, n, agents, tuning);
    case QcuLinkDomainRouting::SWNC:
      return MakeSwncBaseConfig(platform, n, agents, tuning);
    case QcuLinkDomainRouting::RINGSWNC:
      return MakeRingSwncBaseConfig(platform, n, agents, tuning);
    case QcuLinkDomainRouting::BTNC:
      return MakeBtncBaseConfig(platform, n, agents, tuning);
  }
  // Reached when the routing holds a value outside the four cases, since the switch has no
  // default.
  return Fail(Error("routing type not currently supported"));
}

}  // namespace

Result<std::vector<QcuLinkSegmentQcuConfigs>> GetPartitionConfig(const Partition& partition, qavo::Platform platform,
                                                                 ConfigureMode /*mode*/, LinkTuning& tuning) {
  return GetPartitionBaseConfig(partition, platform, tuning);
}

Result<std::vector<QcuLinkSegmentQcuConfigs>> GetPartitionBaseConfig(const Partition& partition,
                                                                     qavo::Platform platform, LinkTuning& tuning) {
  Result<QcuSyncConfigs> sync = GetQcuSyncConfig(partition);
  // Returning here means a sync refusal surfaces before the tuning source is called.
  if (!sync) return Fail(sync.error());
  const bool several_segments = partition.qcu_link_segments.size() >= 2;
  std::vector<QcuLinkSegmentQcuConfigs> segments;
  segments.reserve(partition.qcu_link_segments.size());
  for (std::uint32_t i = 0; i < partition.qcu_link_segments.size(); ++i) {
    Result<QcuConfigs> configs = BuildSegment(partition.qcu_link_segments[i], platform, tuning);
    if (!configs) return Fail(configs.error());
    // Sync is keyed by segment index, then position. A missing entry at either level is no error:
    // that QCU's sync field stays unset.
    const auto segment_sync = sync->find(i);
    for (auto& [position, config] : *configs) {
      if (segment_sync != sync->end()) {
        if (const auto qcu_sync = segment_sync->second.find(position); qcu_sync != segment_sync->second.end()) {
          *config.mutable_sync() = qcu_sync->second;
        }
      }
      config.set_enable_vdm(several_segments);
    }
    // Moved only after the loop above has finished writing through references into this map.
    segments.push_back({std::move(*configs)});
  }
  return segments;
}

}  // namespace qavo::fabric
