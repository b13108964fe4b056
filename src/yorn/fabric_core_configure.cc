// The configure sequence of a partition.

#include <map>
#include <utility>

#include "app/env_feature_toggles.h"
#include "base/task_group.h"
#include "fabric/gateway_config.h"
#include "fabric/partition_platform.h"
#include "fabric/partition_qcu_config.h"
#include "fabric/qcu_config_by_agent.h"
#include "yorn.pb.h"
#include "yorn/fabric_core.h"
#include "yorn/link_tuning_overrider.h"
#include "yorn/partition_steps.h"

namespace qavo {

Result<qavo::Platform> FabricCore::GetPartitionPlatform(const Context& ctx, const fabric::Partition& partition) {
  // One machine after the other; each answer also refreshes the platform
  // its connection holds.
  fabric::AgentDescriptions descriptions;
  for (const auto& [id, hw_ids] : partition.GetQcusByAgent()) {
    Result<AgentPtr> agent = GetAgentByID(id);
    if (!agent) return Fail(agent.error());
    Result<yorngrpc::InfoReply> info = (*agent)->GetInfo(ctx);
    if (!info) return Fail(info.error());
    descriptions.emplace(id, std::move(*info));
  }
  return fabric::CheckPartitionPlatform(partition, descriptions);
}

Result<void> FabricCore::ConfigurePartition(const Context& ctx, const fabric::Partition& partition,
                                            fabric::ConfigureMode mode) {
  logger_->Debug4("configure_partition", "mode", static_cast<int>(mode));
  Result<qavo::Platform> platform = GetPartitionPlatform(ctx, partition);
  if (!platform) return Fail(platform.error());

  logger_->Debug2("configure_partition", "step", "get_partition_config");
  auto configs = fabric::GetPartitionConfig(partition, *platform, mode, LinkTuningOverrider());
  if (!configs) return Fail(configs.error());
  Result<fabric::AgentQcuConfigureRequests> requests = fabric::GetQcuConfigByAgent(partition, *configs);
  if (!requests) return Fail(requests.error());

  logger_->Debug2("configure_partition", "step", "get_partition_gw_config");
  Result<GatewayRequests> gateways =
      fabric::GetPartitionGatewayConfig(partition, *platform, !TogglePacketizedSync.IsDisabled());
  if (!gateways) return Fail(gateways.error());

  // From the attach on, every exit detaches the QCUs, with the sequence's
  // own context: once its deadline has passed the detach cannot reach the
  // agents either.
  const QcusByAgent qcus = partition.GetQcusByAgent();
  Result<void> configured = ConfigureAttached(ctx, partition, mode, qcus, *requests, *gateways);
  (void)partition_steps::DetachFromQcus(*this, ctx, qcus);
  if (!configured) return configured;

  if (mode == fabric::ConfigureMode::QCUOF) {
    logger_->Debug2("configure_partition", "step", "qcuof_configure");
    return partition_steps::ConfigureService(*this, ctx, partition);
  }
  return {};
}

Result<void> FabricCore::ConfigureAttached(const Context& ctx, const fabric::Partition& partition,
                                           fabric::ConfigureMode mode, const QcusByAgent& qcus,
                                           const fabric::AgentQcuConfigureRequests& requests,
                                           const GatewayRequests& gateways) {
  logger_->Debug2("configure_partition", "step", "qcu_attach");
  if (Result<void> attached = partition_steps::AttachToQcus(*this, ctx, qcus); !attached) return attached;
  logger_->Debug2("configure_partition", "step", "qcu_reset");
  if (Result<void> reset = StagedQCUReset(ctx, qcus); !reset) return reset;
  logger_->Debug2("configure_partition", "step", "qcu_teardown");
  if (Result<void> torn_down = partition_steps::TeardownQcus(*this, ctx, qcus); !torn_down) return torn_down;
  logger_->Debug2("configure_partition", "step", "qcu_reset_gwlinks");
  const AgentIDs agents = partition.GetAgentIDs();
  if (Result<void> soft_reset = partition_steps::SoftResetQcuGwLinks(*this, ctx, agents); !soft_reset) {
    return soft_reset;
  }
  if (Result<void> sent = ConfigureEveryAgent(ctx, agents, requests, gateways); !sent) return sent;

  logger_->Debug2("configure_partition", "step", "qcu_training");
  for (const auto& [id, hw_ids] : qcus) {
    Result<AgentPtr> agent = GetAgentByID(id);
    if (!agent) return Fail(agent.error());
    if (Result<void> training = (*agent)->QcuTraining(ctx, hw_ids); !training) return training;
  }
  if (mode == fabric::ConfigureMode::TRAINING) return {};

  logger_->Debug2("configure_partition", "step", "qcu_gwlinks_configure");
  if (Result<void> gw_links = partition_steps::ConfigureQcuGwLinks(*this, ctx, true, partition); !gw_links) {
    return gw_links;
  }
  logger_->Debug2("configure_partition", "step", "qcu_links_configure");
  return partition_steps::ConfigureQcuLinks(*this, ctx, partition, requests);
}

Result<void> FabricCore::ConfigureEveryAgent(const Context& ctx, const AgentIDs& agents,
                                             const fabric::AgentQcuConfigureRequests& requests,
                                             const GatewayRequests& gateways) {
  TaskGroup group(ctx);
  for (const AgentID& id : agents) {
    group.Go([this, &id, &requests, &gateways](const Context& task_ctx) -> Result<void> {
      Result<AgentPtr> agent = GetAgentByID(id);
      if (!agent) return Fail(agent.error());
      if (const auto gateway = gateways.find(id); gateway != gateways.end()) {
        logger_->Debug2("configure_partition", "step", "gw_configure");
        if (Result<void> sent = (*agent)->GatewayConfigure(task_ctx, gateway->second); !sent) return sent;
      }
      logger_->Debug2("configure_partition", "step", "qcu_configure", "qcu", id.String());
      const auto request = requests.find(id);
      return (*agent)->QcuConfigure(task_ctx,
                                    request == requests.end() ? yorngrpc::QcuConfigureRequest() : request->second);
    });
  }
  return group.Wait();
}

}  // namespace qavo
