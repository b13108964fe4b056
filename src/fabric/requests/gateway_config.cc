/*
 * Builds one request per group of kNumQcusPerQcum positions by joining two sources.
 * GetGatewaySyncConfig yields the sync settings of the whole partition once, found by segment and
 * gateway index, and MakeGatewayPacketBridgeConfigs yields the bridge settings segment by segment.
 * An error for one gateway fails the whole call, so a caller never receives a partial map.
 */
#include "fabric/requests/gateway_config.h"

#include <fmt/format.h>

#include "fabric/requests/qcu_base_config.h"
#include "fabric/sync/partition_sync.h"

namespace qavo::fabric {
namespace {

// The pointer leads into `sync`, which must outlive it; null means that the segment or the gateway
// has no entry.
const yorngrpc::GatewaySyncConfig* FindGatewaySync(const GatewaySyncConfigs& sync, std::uint32_t segment,
                                                   std::uint32_t gateway) {
  const auto in_segment = sync.find(segment);
  if (in_segment == sync.end()) return nullptr;
  const auto found = in_segment->second.find(gateway);
  return found == in_segment->second.end() ? nullptr : &found->second;
}

}  // namespace

Result<std::map<AgentID, yorngrpc::GatewayConfigureRequest>> GetPartitionGatewayConfig(const Partition& partition,
                                                                                       qavo::Platform platform,
                                                                                       bool packetized_sync) {
  // Comes before the sync configuration is built, so this error wins when both would fail.
  if (platform == qavo::Platform::UNSUPPORTED) return Fail(Error("gateway configuration are only valid for QCUMs"));
  Result<GatewaySyncConfigs> sync = GetGatewaySyncConfig(partition);
  if (!sync) return Fail(sync.error());
  const auto segment_count = static_cast<std::uint32_t>(partition.qcu_link_segments.size());
  std::map<AgentID, yorngrpc::GatewayConfigureRequest> requests;
  for (std::uint32_t i = 0; i < segment_count; ++i) {
    const QcuLinkSegment& segment = partition.qcu_link_segments[i];
    const auto n = static_cast<std::uint32_t>(segment.qcus.size());
    // A segment of fewer than four QCUs still needs a gateway: 2 QCUs give 1, and 16 give 4.
    const std::uint32_t gateways = n > kNumQcusPerQcum ? n / kNumQcusPerQcum : 1;
    auto bridges = MakeGatewayPacketBridgeConfigs(i, segment_count, gateways, partition.gateway_routing);
    for (std::uint32_t q = 0; q < n; q += kNumQcusPerQcum) {
      const std::uint32_t g = q / kNumQcusPerQcum;
      // A segment larger than the one its sync configuration was made for
      // has no settings for this gateway: refuse rather than send none.
      const yorngrpc::GatewaySyncConfig* gateway_sync = FindGatewaySync(*sync, i, g);
      if (gateway_sync == nullptr) {
        return Fail(Error(fmt::format("no gateway sync configuration for gateway {} of qculink segment {}", g, i)));
      }
      yorngrpc::GatewayConfigureRequest request;
      yorngrpc::GatewaySyncConfig& config = *request.mutable_sync()->mutable_sync();
      // Copies the whole message, so the packetized flag has to be set after it or it would be
      // overwritten.
      config = *gateway_sync;
      config.set_packetized_sync(packetized_sync);
      *request.mutable_pb() = bridges[g];
      // The QCU at the first of the four positions names the machine for all of them.
      requests[segment.qcus[q].AgentID()] = std::move(request);
    }
  }
  return requests;
}

std::map<std::uint32_t, yorngrpc::GatewayConfigurePacketBridgeRequest> MakeGatewayPacketBridgeConfigs(
    std::uint32_t /*segment*/, std::uint32_t segment_count, std::uint32_t gateways, GatewayRouting /*routing*/) {
  std::map<std::uint32_t, yorngrpc::GatewayConfigurePacketBridgeRequest> requests;
  const bool wired = segment_count > 1;
  for (std::uint32_t g = 0; g < gateways; ++g) {
    auto& qcus = *requests[g].mutable_qcus();
    // All four bridges are filled in, even when the segment uses fewer QCUs of the machine.
    for (std::uint32_t h = 0; h < kNumQcusPerQcum; ++h) {
      yorngrpc::GatewayPacketBridgeConfig& bridge = qcus[h];
      bridge.set_wired(wired ? yorngrpc::GatewayPacketBridgeConfig::WIRED_TO_GW_LINK_TRUE
                             : yorngrpc::GatewayPacketBridgeConfig::WIRED_TO_GW_LINK_FALSE);
      // Ids repeat every four gateways: QCU 3 of gateway 2 gets 4 * 2 + 3 = 11, while QCU 0 of
      // gateway 4 gets 16 % 16 = 0, the same as QCU 0 of gateway 0.
      bridge.set_qcu_logical_id(wired ? (kNumQcusPerQcum * g + h) % kMaxLogicalID : 0);
    }
  }
  return requests;
}

}  // namespace qavo::fabric
