/*
 * Tests the sync links between a cluster's machines and sorts them into passed and failed. The
 * agents are checked first and then switched to the wanted override mode, before any link is
 * tested. With packetized sync the gateway links are also brought up and given time to settle;
 * without it the link tests follow directly. An error at any stage ends the test without a partial
 * result.
 */
#include "yorn/cluster_sync_check.h"

#include <fmt/format.h>

#include "app/env_feature_toggles.h"
#include "fabric/cabling/expected_cabling.h"
#include "model/platform.h"
#include "yorn/cluster_gateway_link_check.h"
#include "yorn/deferred_steps.h"
#include "yorn/sync_links.h"

namespace qavo {
namespace {

enum class SyncTestAgents { kReal, kFake };

// Every agent must be of a supported platform; one agent in fake discovery
// mode ends the check at once.
Result<SyncTestAgents> CheckSyncTestAgents(const Context& ctx, Yorn& yorn, const AgentIDs& agents) {
  for (const AgentID& id : agents) {
    Result<AgentPtr> agent = yorn.GetAgentByID(id);
    if (!agent) return Fail(agent.error());
    Result<yorngrpc::InfoReply> info = (*agent)->GetInfo(ctx);
    if (!info) return Fail(info.error());
    Result<Platform> platform = ToPlatform(info->platform());
    if (!platform) return Fail(platform.error());
    if (*platform == Platform::UNSUPPORTED)
      return Fail(Error("you are trying to run a sync-test in non-QCUM hardware"));
    // Looked at after the platform, so a fake agent on an unsupported platform is still an error.
    // Agents later in the list are not asked.
    if (info->discovery_mode() == yorngrpc::DM_FAKE) return SyncTestAgents::kFake;
  }
  return SyncTestAgents::kReal;
}

Result<void> SetOverrideMode(const Context& ctx, Yorn& yorn, const AgentIDs& agents, bool packetized_sync) {
  // The agents are set one by one. An error stops the loop, with the earlier agents already
  // switched.
  for (const AgentID& id : agents) {
    Result<AgentPtr> agent = yorn.GetAgentByID(id);
    if (!agent) return Fail(agent.error());
    if (auto set = (*agent)->SetGatewayOverrideMode(ctx, packetized_sync); !set) return Fail(set.error());
  }
  return {};
}

Result<SyncTestResult> CheckSyncLinks(const Context& ctx, Yorn& yorn, const fabric::SyncLinks& links) {
  SyncTestResult result;
  for (const fabric::SyncLink& link : links) {
    // A link that tests bad is a result and goes into `failed`; an error means that the test
    // itself could not be done, and it drops the links sorted so far.
    Result<bool> ok = TestLinkOK(ctx, yorn, link);
    if (!ok) return Fail(ok.error());
    (*ok ? result.passed : result.failed).push_back(link);
  }
  return result;
}

}  // namespace

Result<SyncTestResult> TestSyncCluster(const Context& ctx, Yorn& yorn, const GatewayLinks& gateway_links,
                                       const fabric::Cluster& cluster, std::chrono::nanoseconds gateway_link_wait) {
  // Packetized sync is on unless the toggle disables it.
  const bool packetized_sync = !TogglePacketizedSync.IsDisabled();
  const fabric::SyncLinks sync_links = fabric::ListSyncLinks(cluster);
  if (sync_links.empty()) return SyncTestResult{};

  const AgentIDs agents = cluster.GetAgentIDs();
  Result<SyncTestAgents> checked = CheckSyncTestAgents(ctx, yorn, agents);
  if (!checked) return Fail(checked.error());
  // Fake agents give the same empty result as a cluster without sync links: nothing passed and
  // nothing failed.
  if (*checked == SyncTestAgents::kFake) return SyncTestResult{};
  if (Result<void> set = SetOverrideMode(ctx, yorn, agents, packetized_sync); !set) return Fail(set.error());
  if (!packetized_sync) return CheckSyncLinks(ctx, yorn, sync_links);

  const std::vector<fabric::GatewayLinkConnection> connections =
      fabric::ListGatewayLinkConnections(cluster, packetized_sync);
  const bool per_port = HandleGwLinkPortsSeparately(cluster);
  // Declared after `connections` and `per_port`, which its step captures by reference, so it is
  // destroyed while they still exist. The step is arranged before the links are enabled so that a
  // partly failed enable is undone too.
  DeferredSteps cleanup;
  if (!ToggleGwLinkDebug.IsEnabled()) {
    cleanup.Arrange([&] { (void)gateway_links.EnableGwLinkConnections(ctx, connections, false, per_port); });
  }
  Result<std::uint32_t> down = gateway_links.EnableGwLinkConnections(ctx, connections, true, per_port);
  if (!down) return Fail(down.error());
  // A successful call can still report links that stayed down; a single one is enough to end the
  // test.
  if (*down > 0) return Fail(Error(fmt::format("{} GW Links could not be enabled", *down)));
  // A stop ends the wait early; the first pattern's call then fails as
  // cancelled.
  Sleep(ctx, gateway_link_wait);
  return CheckSyncLinks(ctx, yorn, sync_links);
}

}  // namespace qavo
