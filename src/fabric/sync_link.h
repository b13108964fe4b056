// Sync links: the gateway of every machine has eight sync ports (W0 to S1)
// cabled to the sync ports of neighbouring machines, north to south inside
// a QCU-link domain and east to west between domains. A SyncLinkPort is one
// port of one machine, a SyncLink one sync cable, X to Y.
//
// Thread-safety: plain values.
#pragma once

#include <vector>

#include "model/agent_id.h"

namespace yorngrpc {
enum GatewaySyncPortId : int;  // yorn.proto
}  // namespace yorngrpc

namespace qavo::fabric {

struct SyncLinkPort {
  qavo::AgentID AgentID;
  yorngrpc::GatewaySyncPortId PortID{};
};

struct SyncLink {
  SyncLinkPort X;
  SyncLinkPort Y;
};

using SyncLinks = std::vector<SyncLink>;

}  // namespace qavo::fabric
