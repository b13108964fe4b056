// The gateway configuration of a partition: one request per machine that
// serves positions 4g..4g+3 of a segment, carrying the gateway's sync
// settings and the packet-bridge settings of its four QCUs. Gateway links
// are configured later and are left out.
//
// Packet bridges are wired to the gateway links only when the partition has
// several segments; each QCU then gets the logical id (4g + h) modulo 16.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <map>

#include "base/error/error.h"
#include "fabric/cluster/routing.h"
#include "fabric/partition/partition.h"
#include "model/agent_id.h"
#include "model/platform.h"
#include "yorn.pb.h"

namespace qavo::fabric {

// Agent -> its gateway's request. `platform` is the one the configure
// sequence found the partition's machines to share; `packetized_sync`
// whether the PACKETIZED_SYNC toggle leaves packetized sync on, as the
// caller reads it for this call. An agent serving positions of several
// segments gets the request of the last.
Result<std::map<AgentID, yorngrpc::GatewayConfigureRequest>> GetPartitionGatewayConfig(const Partition& partition,
                                                                                       qavo::Platform platform,
                                                                                       bool packetized_sync);

// Gateway index -> the packet-bridge request of that gateway's QCUs 0..3.
// The segment index and the gateway routing play no part.
std::map<std::uint32_t, yorngrpc::GatewayConfigurePacketBridgeRequest> MakeGatewayPacketBridgeConfigs(
    std::uint32_t segment, std::uint32_t segment_count, std::uint32_t gateways, GatewayRouting routing);

}  // namespace qavo::fabric
