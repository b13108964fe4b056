/*
 * Produces the QCU and gateway sync configurations of a partition, keyed by segment index. The
 * KEP-native types are handed whole to a sync profile, which does its own checks and joins its
 * segments. Other types are built segment by segment through the overloads taking a
 * QcuLinkSegment, and then linked here when there are several segments. The first error ends the
 * work, and no partial result is returned.
 */
#include "fabric/sync/partition_sync.h"

#include <memory>

#include <fmt/format.h>

#include "fabric/sync/sync_profile.h"
#include "fabric/sync/y2_sync.h"

namespace qavo::fabric {
namespace {

// The types listed here bypass the per-segment path below, whose overloads accept only the
// Y2-compatible type.
bool HasProfile(ConfigType type) {
  return type == ConfigTypeKepNativeDefault || type == ConfigTypeKepNativeReplicatedPipeline;
}

// What `operation` of the partition's sync profile gives.
template <typename Configs>
Result<Configs> FromProfile(const Partition& partition, Result<Configs> (sync::Sync::*operation)() const) {
  // The profile lives only for this call; the configurations are returned by value and so outlive
  // it.
  Result<std::unique_ptr<sync::Sync>> profile = sync::New(partition.sync_type, partition);
  if (!profile) return Fail(profile.error());
  // Calling through the member pointer still dispatches virtually, so the concrete profile's
  // override runs.
  return ((**profile).*operation)();
}

// Several segments need at least one machine's worth of QCUs each.
Result<void> CheckMultiSegmentSize(std::size_t qcus) {
  if (qcus >= kNumQcusPerQcum) return {};
  return Fail(Error(fmt::format(
      "{} segment in partition. Cannot have multi-segment partitions with less than 4 QCUs per segment", qcus)));
}

}  // namespace

Result<QcuSyncConfigs> GetQcuSyncConfig(const Partition& partition) {
  if (HasProfile(partition.sync_type)) return FromProfile(partition, &sync::Sync::GetQcuSyncConfig);
  QcuSyncConfigs configs;
  for (std::uint32_t i = 0; i < partition.qcu_link_segments.size(); ++i) {
    Result<SegmentQcuSyncConfigs> segment = GetQcuSyncConfig(partition.qcu_link_segments[i]);
    if (!segment) return Fail(segment.error());
    configs[i] = std::move(*segment);
  }
  if (partition.qcu_link_segments.size() > 1) {
    if (Result<void> sized = CheckMultiSegmentSize(partition.qcu_link_segments.front().qcus.size()); !sized) {
      return Fail(sized.error());
    }
    // Runs after every segment is built, since it adds to finished entries: QCU 0 of each segment,
    // the first included, drives signal b of GS2.
    for (auto& [index, qcus] : configs) (*qcus[0].mutable_groups())[kSyncGroupGS2].set_b(yorngrpc::SD_OUTPUT);
  }
  return configs;
}

Result<SegmentQcuSyncConfigs> GetQcuSyncConfig(const QcuLinkSegment& segment) {
  // Tests the segment's own sync type, not the partition's, so independent rails fails here.
  if (segment.sync_type != ConfigTypeY2Compatible) {
    return Fail(Error(fmt::format("unimplemented sync config for {} sync type", String(segment.sync_type))));
  }
  return NewPartitionSegmentY2CompatQcuSyncConfig(static_cast<std::uint32_t>(segment.qcus.size()), segment.num_replicas,
                                                  segment.single_qcum_looped);
}

Result<GatewaySyncConfigs> GetGatewaySyncConfig(const Partition& partition) {
  if (HasProfile(partition.sync_type)) return FromProfile(partition, &sync::Sync::GetGwSyncConfig);
  GatewaySyncConfigs configs;
  const std::size_t count = partition.qcu_link_segments.size();
  for (std::uint32_t i = 0; i < count; ++i) {
    Result<SegmentGatewaySyncConfigs> segment = GetGatewaySyncConfig(partition.qcu_link_segments[i]);
    if (!segment) return Fail(segment.error());
    configs[i] = std::move(*segment);
  }
  // A lone segment has no neighbour and keeps its configuration as built.
  if (count > 1) {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (Result<void> sized = CheckMultiSegmentSize(partition.qcu_link_segments[i].qcus.size()); !sized) {
        return Fail(sized.error());
      }
      // Only gateway 0 of each segment carries the east-west link.
      yorngrpc::GatewaySyncY2NSEW& nsew = *configs[i][0].mutable_y2nsew();
      // The signal passes from each segment to the one before it. With 3 segments, segment 2 sets
      // only out_west, segment 1 sets both and segment 0 sets only in_east.
      if (i != 0) nsew.set_out_west(true);
      if (i + 1 != count) nsew.set_in_east(true);
    }
  }
  return configs;
}

Result<SegmentGatewaySyncConfigs> GetGatewaySyncConfig(const QcuLinkSegment& segment) {
  if (segment.sync_type != ConfigTypeY2Compatible)
    return Fail(Error("sync configuration type not currently supported"));
  return MakeY2NSEWGatewaySyncConfig(static_cast<std::uint32_t>(segment.qcus.size()), segment.single_qcum_looped);
}

}  // namespace qavo::fabric
