// The sync link test of a cluster: every sync cable between its machines
// is checked by driving the four bit patterns on one end and reading them
// on the other, both ways (sync_links.h), after every machine's gateway
// has been put into OVERRIDE sync mode. The machines' descriptions are
// checked, and then their modes set, one machine after the other in the
// cluster's order.
//
// With packetized sync (on unless PACKETIZED_SYNC is explicitly false) the
// sync signals travel over the gateway links: they are brought up first,
// given `gateway_link_wait` to settle, and taken down again on every way
// out unless GWLINK_DEBUG is explicitly true. The wait ends early when the
// test is stopped; its next agent call then fails as cancelled.
//
// Nothing is touched when the cluster has no sync links or one of its
// machines runs in fake discovery mode: the test returns no links at all,
// and the machines after the first fake one are not even asked.
// The OVERRIDE mode stays in force on the machines afterwards.
//
// Thread-safety: tests on one fabric core must not share machines.
#pragma once

#include <chrono>

#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/cluster/cluster.h"
#include "fabric/links/sync_link.h"
#include "yorn/gateway/gateway_links.h"
#include "yorn/yorn.h"

namespace qavo {

struct SyncTestResult {
  fabric::SyncLinks failed;
  fabric::SyncLinks passed;
};

// Agent errors (self-descriptions, the OVERRIDE mode, the gateway link
// bring-up, the pattern checks) pass through unchanged, so that a
// cancelled call stays recognisable as the run's stop. The test's own
// failures: "you are trying to run a sync-test in non-QCUM hardware" for a
// machine of no supported platform, and "%d GW Links could not be enabled".
Result<SyncTestResult> TestSyncCluster(const Context& ctx, Yorn& yorn, const GatewayLinks& gateway_links,
                                       const fabric::Cluster& cluster, std::chrono::nanoseconds gateway_link_wait);

}  // namespace qavo
