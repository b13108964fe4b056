/*
 * Computes the KEP-native default wiring for QCUs and gateways. Both operations check the
 * partition first, then fill every segment with the single-segment patterns of GroupEntry and
 * ChainEntry. With two or more segments, a join step then edits the GS2 entries of that segment in
 * place, so it has to run after the fill. The middle segment is segments / 2 in both operations,
 * which keeps the QCU and gateway sides in agreement.
 */
#include "fabric/sync/kep_native_default.h"

#include <algorithm>
#include <string_view>

#include "fabric/sync/kep_native_checks.h"
#include "fabric/sync/kep_native_groups.h"

namespace qavo::fabric::sync {
namespace {

constexpr std::string_view kProfile = "KepNativeDefault";

// The platform is checked first, so an unsupported platform is reported even when the shape is
// wrong too.
Result<void> Check(const ExtendedPartition& partition) {
  if (Result<void> platform = CheckKepNativePlatform(partition, kProfile); !platform) return platform;
  return ValidateKepNativeShape(partition);
}

// Joins the segments' GS2 groups: the middle segment's QCU 0 (or, with 8 or
// more QCUs, its middle QCU) keeps its scale-out signal as an input; in the
// others it becomes an output.
void JoinQcuGroups(SegmentQcuSyncConfigs& qcus, std::uint32_t segment, std::uint32_t middle, std::uint32_t size) {
  auto gs2 = [&](std::uint32_t position) -> yorngrpc::QcuSyncConfig::QcuSyncGroupConfig& {
    return (*qcus[position].mutable_groups())[kSyncGroupGS2];
  };
  // GroupEntry sets no signal b for a group of 4, so both branches set it on QCU 0. Outside the
  // middle segment, signal d between QCUs 0 and 2 is also reversed: QCU 2 now drives it and QCU 0
  // receives it.
  if (size == kNumQcusPerQcum) {
    if (segment == middle) {
      gs2(0).set_b(yorngrpc::SD_INPUT);
    } else {
      gs2(0).set_b(yorngrpc::SD_OUTPUT);
      gs2(0).set_d(yorngrpc::SD_INPUT);
      gs2(2).set_d(yorngrpc::SD_OUTPUT);
    }
  } else if (size >= 2 * kNumQcusPerQcum && segment != middle) {
    // GroupEntry made b an input at QCU size / 2, so only the other segments need a change; with 8
    // QCUs that is QCU 4.
    gs2(size / 2).set_b(yorngrpc::SD_OUTPUT);
  }
}

// Joins the segments' GS2 chains east to west at the gateway serving each
// segment's middle QCU; the middle segment's holds the master.
void JoinGatewayGroups(SegmentGatewaySyncConfigs& gateways, std::uint32_t segment, std::uint32_t middle,
                       std::uint32_t last, std::uint32_t size) {
  // Picks the gateway serving QCU size / 2: gateway 0 for 4 QCUs, 1 for 8 and 2 for 16.
  yorngrpc::GatewaySyncKepNative::GatewayKepNativeSyncGroup& gs2 =
      *gateways[size / (2 * kNumQcusPerQcum)].mutable_kep_native()->mutable_gs2();
  // ChainEntry names a master in every segment with more than 4 QCUs; clearing it leaves the
  // middle segment's as the only one.
  gs2.clear_sync_master_id();
  if (segment == middle) {
    gs2.mutable_sync_master_id()->set_qcu(size / 2 % kNumQcusPerQcum);
    gs2.set_east(yorngrpc::SD_INPUT);
    gs2.set_west(yorngrpc::SD_INPUT);
  } else if (segment < middle) {
    gs2.set_east(yorngrpc::SD_OUTPUT);
    gs2.set_west(yorngrpc::SD_INPUT);
  } else {
    gs2.set_east(yorngrpc::SD_INPUT);
    gs2.set_west(yorngrpc::SD_OUTPUT);
  }
  // The outer ends have no neighbour, so these overrides must follow the directions above. With 3
  // segments, segment 0 outputs east, segment 1 takes both sides as inputs and segment 2 outputs
  // west; with 2, segment 1 is both middle and last, so its east side is disabled.
  if (segment == last) gs2.set_east(yorngrpc::SD_DISABLED);
  if (segment == 0) gs2.set_west(yorngrpc::SD_DISABLED);
}

}  // namespace

Result<QcuSyncConfigs> KepNativeDefault::GetQcuSyncConfig() const {
  if (Result<void> checked = Check(partition_); !checked) return Fail(checked.error());
  const std::uint32_t segments = partition_.NumSegmentsInPartition();
  const std::uint32_t replica = partition_.NumQcusPerReplica();
  const std::uint32_t size = partition_.NumQcusPerSegment();
  QcuSyncConfigs configs;
  for (std::uint32_t segment = 0; segment < segments; ++segment) {
    SegmentQcuSyncConfigs& qcus = configs[segment];
    for (std::uint32_t position = 0; position < size; ++position) {
      auto& groups = *qcus[position].mutable_groups();
      // The remainder restarts the GS1 pattern in each replica: with 4 QCUs per replica, position
      // 5 has index 1. GS2 runs over the whole segment.
      groups[kSyncGroupGS1] = GroupEntry(replica, position % replica, ScaleOutSignal::kA);
      groups[kSyncGroupGS2] = GroupEntry(size, position, ScaleOutSignal::kB);
    }
    if (segments >= 2) JoinQcuGroups(qcus, segment, segments / 2, size);
  }
  return configs;
}

Result<GatewaySyncConfigs> KepNativeDefault::GetGwSyncConfig() const {
  if (Result<void> checked = Check(partition_); !checked) return Fail(checked.error());
  const std::uint32_t segments = partition_.NumSegmentsInPartition();
  const std::uint32_t replica = partition_.NumQcusPerReplica();
  const std::uint32_t size = partition_.NumQcusPerSegment();
  // A segment of 1 or 2 QCUs would divide to 0 but still needs its one gateway.
  const std::uint32_t gateway_count = size < kNumQcusPerQcum ? 1 : size / kNumQcusPerQcum;
  // Gateways per replica; a replica smaller than a machine shares one.
  const std::uint32_t per_replica = std::max(gateway_count / partition_.NumReplicasPerSegment(), 1u);
  GatewaySyncConfigs configs;
  for (std::uint32_t segment = 0; segment < segments; ++segment) {
    SegmentGatewaySyncConfigs& gateways = configs[segment];
    for (std::uint32_t gateway = 0; gateway < gateway_count; ++gateway) {
      yorngrpc::GatewaySyncConfig& config = gateways[gateway];
      // The GS1 chain restarts per replica: 16 QCUs in 2 replicas have 4 gateways, 2 per replica,
      // so gateway 3 is gateway 1 of its chain.
      config.set_mode(yorngrpc::KEP_NATIVE_DEFAULT);
      *config.mutable_kep_native()->mutable_gs1() = ChainEntry(replica, gateway % per_replica);
      *config.mutable_kep_native()->mutable_gs2() = ChainEntry(size, gateway);
    }
    if (segments >= 2) JoinGatewayGroups(gateways, segment, segments / 2, segments - 1, size);
  }
  return configs;
}

}  // namespace qavo::fabric::sync
