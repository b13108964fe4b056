// Where a QCU-link end finds the configuration it was given: the partition's
// configure step sends every agent one QcuConfigureRequest; an end's link
// configuration is the entry with its link id inside the QcuConfig of its
// hardware id, and the end's routing id is that QcuConfig's dnc_id. The
// training reads them to configure and finalise links again.
//
// Thread-safety: pure functions over values.
#pragma once

#include <cstdint>
#include <map>

#include "base/error/error.h"
#include "fabric/links/qcu_link.h"
#include "model/agent_id.h"
#include "yorn.pb.h"

namespace qavo::fabric {

// Agent -> the QCU configuration request the configure step sent it.
using AgentQcuConfigureRequests = std::map<qavo::AgentID, yorngrpc::QcuConfigureRequest>;

// One link end's configuration and routing id.
struct QcuLinkEndConfig {
  yorngrpc::QcuLinkConfig config;
  std::uint32_t routing_id = 0;
};

// The configuration of `port`; "failed to get linkconfig for port: %+v"
// (the port's fields with their names) when its agent has no request or
// the request holds no such QCU or link.
Result<QcuLinkEndConfig> GetQcuLinkConfig(const QcuLinkPort& port, const AgentQcuConfigureRequests& requests);

}  // namespace qavo::fabric
