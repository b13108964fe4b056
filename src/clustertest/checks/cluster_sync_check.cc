#include "clustertest/checks/cluster_sync_check.h"

#include <fmt/format.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "app/env_feature_toggles.h"
#include "base/async/in_turn.h"
#include "clustertest/checks/agent_infos_in_turn.h"
#include "clustertest/checks/cluster_gateway_link_check.h"
#include "clustertest/checks/deferred_steps.h"
#include "clustertest/checks/sync_links.h"
#include "fabric/cabling/expected_cabling.h"
#include "model/platform.h"
#include "yorn/calls/await_releasing_slot.h"
#include "yorn/calls/start_on_agent.h"

namespace qavo {
namespace {

enum class SyncTestAgents { kReal, kFake };

// Every agent must be of a supported platform; the first agent in fake
// discovery mode ends the check, and the agents after it are not asked.
Result<SyncTestAgents> CheckSyncTestAgents(const Context& ctx, const Yorn& yorn, const AgentIDs& agents) {
  SyncTestAgents found = SyncTestAgents::kReal;
  const Result<void> read = ReadAgentInfosInTurn(
      ctx, yorn, agents, [&found](const AgentID&, const yorngrpc::InfoReply& info) -> Result<ReadOn> {
        Result<Platform> platform = ToPlatform(info.platform());
        if (!platform) return Fail(platform.error());
        if (*platform == Platform::UNSUPPORTED) {
          return Fail(Error("you are trying to run a sync-test in non-QCUM hardware"));
        }
        if (info.discovery_mode() != yorngrpc::DM_FAKE) return ReadOn::kAskNext;
        found = SyncTestAgents::kFake;
        return ReadOn::kStop;
      });
  if (!read) return Fail(read.error());
  return found;
}

// One agent after the other, in the agents' order: each is switched once
// the one before has answered, and the first refusal ends the step before
// the next agent is touched.
Result<void> SetOverrideMode(const Context& ctx, Yorn& yorn, const AgentIDs& agents, bool packetized_sync) {
  std::vector<AsyncStep> switches;
  switches.reserve(agents.size());
  for (const AgentID& id : agents) {
    switches.push_back([&ctx, &yorn, &id, packetized_sync](Completion<void> switched) {
      StartOnAgent<yorngrpc::GatewayConfigureSyncReply>(
          yorn, id,
          [switched = std::move(switched)](Result<yorngrpc::GatewayConfigureSyncReply> set) {
            if (!set) return switched(Fail(set.error()));
            switched({});
          },
          [&ctx, packetized_sync](Agent& agent, Completion<yorngrpc::GatewayConfigureSyncReply> set) {
            agent.AsyncSetGatewayOverrideMode(ctx, packetized_sync, std::move(set));
          });
    });
  }
  return AwaitReleasingSlot<void>([&](Completion<void> done) { InTurn(std::move(switches), std::move(done)); });
}

// One link after another: a link's check drives a pattern onto the wire,
// and two checks under way at once would each see the other's pattern
// through a crossed cable. The first error ends the check.
Result<SyncTestResult> CheckSyncLinks(const Context& ctx, Yorn& yorn, const fabric::SyncLinks& links) {
  SyncTestResult result;
  for (const fabric::SyncLink& link : links) {
    Result<bool> ok = TestLinkOK(ctx, yorn, link);
    if (!ok) return Fail(ok.error());
    (*ok ? result.passed : result.failed).push_back(link);
  }
  return result;
}

}  // namespace

Result<SyncTestResult> TestSyncCluster(const Context& ctx, Yorn& yorn, const GatewayLinks& gateway_links,
                                       const fabric::Cluster& cluster, std::chrono::nanoseconds gateway_link_wait) {
  const bool packetized_sync = !TogglePacketizedSync.IsDisabled();
  const fabric::SyncLinks sync_links = fabric::ListSyncLinks(cluster);
  if (sync_links.empty()) return SyncTestResult{};

  const AgentIDs agents = cluster.GetAgentIDs();
  Result<SyncTestAgents> checked = CheckSyncTestAgents(ctx, yorn, agents);
  if (!checked) return Fail(checked.error());
  if (*checked == SyncTestAgents::kFake) return SyncTestResult{};
  if (Result<void> set = SetOverrideMode(ctx, yorn, agents, packetized_sync); !set) return Fail(set.error());
  if (!packetized_sync) return CheckSyncLinks(ctx, yorn, sync_links);

  const std::vector<fabric::GatewayLinkConnection> connections =
      fabric::ListGatewayLinkConnections(cluster, packetized_sync);
  const bool per_port = HandleGwLinkPortsSeparately(cluster);
  DeferredSteps cleanup;
  if (!ToggleGwLinkDebug.IsEnabled()) {
    cleanup.Arrange([&] { (void)gateway_links.EnableGwLinkConnections(ctx, connections, false, per_port); });
  }
  Result<std::uint32_t> down = gateway_links.EnableGwLinkConnections(ctx, connections, true, per_port);
  if (!down) return Fail(down.error());
  if (*down > 0) return Fail(Error(fmt::format("{} GW Links could not be enabled", *down)));
  // A stop ends the wait early; the first pattern's call then fails as
  // cancelled.
  Sleep(ctx, gateway_link_wait);
  return CheckSyncLinks(ctx, yorn, sync_links);
}

}  // namespace qavo
