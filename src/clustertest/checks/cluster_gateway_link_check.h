// The gateway link test of a cluster: every gateway link connection
// between its QCU-link domains is brought up, and a connection passes when
// both of its ends then report the link up. The links are taken down again
// on every way out, unless GWLINK_DEBUG is explicitly true, which leaves
// them up for inspection.
//
// A switched cluster's links are brought up port by port, any other's
// connection by connection. The bring-up's own count of links that stayed
// down is not used: each connection is judged by its ends' statuses.
//
// Thread-safety: any number of tests may run at once on one fabric core,
// as long as they bring up different links.
#pragma once

#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/cluster/cluster.h"
#include "fabric/links/gateway_link_connection_status.h"
#include "yorn/gateway/gateway_links.h"

namespace qavo {

struct GwLinkTestResult {
  std::vector<fabric::GatewayLinkConnectionStatus> failed;
  std::vector<fabric::GatewayLinkConnectionStatus> passed;
};

// Errors of the bring-up and of the status reads pass through unchanged,
// so that a cancelled agent call stays recognisable as the run's stop.
Result<GwLinkTestResult> TestGwLinkCluster(const Context& ctx, const GatewayLinks& gateway_links,
                                           const fabric::Cluster& cluster);

// Whether the gateway links of `cluster` are brought up port by port
// (through a switch) rather than connection by connection.
bool HandleGwLinkPortsSeparately(const fabric::Cluster& cluster);

}  // namespace qavo
