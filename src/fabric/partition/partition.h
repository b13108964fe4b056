// Partition is the fabric form of a partition, the set of QCUs one job runs
// on: its QCUs resolved onto their agents and grouped into QCU-link
// segments, one per QCU-link domain it touches (segment i has domain
// routing id i), with the gateway routing that joins the segments and the
// partition's KXD, replica and sync settings.
//
// A Partition comes from a stored definition (ResolvePartition) or from
// a candidate mapping of a cluster (PartitionMapping::MapToCluster); both
// give at least one segment. The shape view reads the first segment; on a
// partition without segments it reads zeros, and a count that would divide
// by zero reads 0.
//
// Thread-safety: a plain value; concurrent reads are safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "fabric/cluster/qcu_id.h"
#include "fabric/cluster/routing.h"
#include "fabric/links/gateway_link_connection.h"
#include "fabric/partition/partition_shape.h"
#include "fabric/partition/qcu_link_segment.h"
#include "fabric/sync/config_type.h"
#include "model/agent_id.h"

namespace yorngrpc {
enum PartitionReadyState : int;  // the client API's, qavouser.proto
}  // namespace yorngrpc

namespace qavo::fabric {

struct Partition final : PartitionShape {
  std::vector<QcuLinkSegment> qcu_link_segments;
  fabric::GatewayRouting gateway_routing = fabric::GatewayRouting::DGWR;
  std::uint32_t num_kxds = 0;
  std::uint32_t num_replicas = 0;
  // As the partition controller last recorded it; PS_UNDEFINED when built
  // here.
  yorngrpc::PartitionReadyState ready_state{};
  ConfigType sync_type = ConfigTypeKepNativeDefault;
  std::string qcuof_server_version;

  // Every QCU, segment after segment, each segment in QCU order.
  std::vector<QcuID> GetQcus() const;
  // Each segment's distinct agents in first-seen order, segment after
  // segment: an agent with QCUs in two segments is listed twice.
  AgentIDs GetAgentIDs() const;
  // Agent -> hardware ids of its QCUs, segment after segment, in QCU order.
  std::map<AgentID, std::vector<std::uint32_t>> GetQcusByAgent() const;
  // False for SWRING, whose gateway links go through a switch.
  bool IsGwLinksDirectlyConnected() const;

  // The gateway links that join the segments: DGWR gives the line list
  // (agent k of segment i to agent k of segment i+1), GWRING and SWRING
  // also close the ring (agent k of the last segment to agent k of the
  // first). A pairing whose second segment has fewer agents than the first
  // fails. `packetized_sync` as for MakeGatewayLinkConnectionWithDefaultL2Config.
  Result<std::vector<GatewayLinkConnection>> ListGatewayLinkConnections(bool packetized_sync) const;

  // The partition's consistency rules, then each segment's.
  Result<void> Validate() const;

  // The shape view, from the first segment.
  std::uint32_t GetNumKxdsPerSegment() const override;
  std::uint32_t GetNumQcusPerReplica() const override;
  std::uint32_t GetNumReplicasPerKxd() const override;
  std::uint32_t GetNumSegments() const override;
  qavo::Platform GetPlatform() const override;
};

}  // namespace qavo::fabric
