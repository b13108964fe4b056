/*
 * Brings up a cluster's gateway link connections, reads the status at both ends of each and sorts
 * the connections into passed and failed. One list of connections and one per-port choice drive
 * both the bring-up and the clean-up, so the same links are taken down in the same way. An error
 * from the bring-up or from a status read ends the run without a result.
 */
#include "clustertest/checks/cluster_gateway_link_check.h"

#include "app/env_feature_toggles.h"
#include "clustertest/checks/deferred_steps.h"
#include "fabric/cabling/expected_cabling.h"

namespace qavo {

bool HandleGwLinkPortsSeparately(const fabric::Cluster& cluster) {
  return cluster.GetTopology() == fabric::GatewayLinkDomainTopology::SWITCHED;
}

Result<GwLinkTestResult> TestGwLinkCluster(const Context& ctx, const GatewayLinks& gateway_links,
                                           const fabric::Cluster& cluster) {
  const std::vector<fabric::GatewayLinkConnection> connections =
      fabric::ListGatewayLinkConnections(cluster, !TogglePacketizedSync.IsDisabled());
  const bool per_port = HandleGwLinkPortsSeparately(cluster);

  // The step is arranged before the enable call, so a bring-up that fails halfway is undone too.
  // It captures by reference, which holds because the list and `per_port` are declared above
  // `cleanup` and outlive it.
  DeferredSteps cleanup;
  if (!ToggleGwLinkDebug.IsEnabled()) {
    cleanup.Arrange([&] { (void)gateway_links.EnableGwLinkConnections(ctx, connections, false, per_port); });
  }
  if (Result<std::uint32_t> enabled = gateway_links.EnableGwLinkConnections(ctx, connections, true, per_port);
      !enabled) {
    return Fail(enabled.error());
  }

  GwLinkTestResult result;
  for (const fabric::GatewayLinkConnection& connection : connections) {
    Result<yorngrpc::GatewayLinkStatus> x = gateway_links.Status(ctx, connection.x);
    if (!x) return Fail(x.error());
    Result<yorngrpc::GatewayLinkStatus> y = gateway_links.Status(ctx, connection.y);
    if (!y) return Fail(y.error());
    fabric::GatewayLinkConnectionStatus status{{connection.x, std::move(*x)}, {connection.y, std::move(*y)}};
    (status.Up() ? result.passed : result.failed).push_back(std::move(status));
  }
  return result;
}

}  // namespace qavo
