// The configure sequence of a partition.

#include <map>
#include <utility>

#include "app/env_feature_toggles.h"
#include "base/started_map.h"
#include "fabric/partition/partition_platform.h"
#include "fabric/requests/gateway_config.h"
#include "fabric/requests/partition_qcu_config.h"
#include "fabric/requests/qcu_config_by_agent.h"
#include "yorn.pb.h"
#include "yorn/fabric_core.h"
#include "yorn/link_tuning_overrider.h"
#include "yorn/partition_steps.h"
#include "yorn/start_on_agent.h"

namespace qavo {

// Takes a partition from its machines' platform to configured QCUs. ConfigurePartition asks the
// agents for their platform, builds the QCU and gateway requests from it, and passes them to
// ConfigureAttached, which runs the steps that need the QCUs attached. The requests are built
// before the attach, so an error in building them returns with no QCU attached.
// ConfigureEveryAgent is the step that sends the built requests, one chain of calls per agent. The
// steps run in a fixed order and the first failure ends the sequence.
Result<qavo::Platform> FabricCore::GetPartitionPlatform(const Context& ctx, const fabric::Partition& partition) {
  // Every machine at once; each answer also refreshes the platform its
  // connection holds. No failure cancels the others, so that the one
  // reported is the first in the machines' order.
  AgentIDs ids;
  for (const auto& [id, hw_ids] : partition.GetQcusByAgent()) ids.push_back(id);
  std::vector<Result<yorngrpc::InfoReply>> infos =
      StartedMap<yorngrpc::InfoReply>(ids, [&](const AgentID& id, Completion<yorngrpc::InfoReply> done) {
        StartOnAgent<yorngrpc::InfoReply>(*this, id, std::move(done),
                                          [&](Agent& agent, Completion<yorngrpc::InfoReply> described) {
                                            agent.AsyncGetInfo(ctx, std::move(described));
                                          });
      });
  fabric::AgentDescriptions descriptions;
  // Results stand in the order of `ids`, so infos[i] belongs to ids[i]. With machines A, B and C
  // where B and C fail, the loop returns B's error and C's is dropped.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!infos[i]) return Fail(infos[i].error());
    descriptions.emplace(ids[i], std::move(*infos[i]));
  }
  return fabric::CheckPartitionPlatform(partition, descriptions);
}

// Returns the first error in the order of the steps: platform, requests, attached steps, then the
// services in QCUOF mode. The result of the detach is not part of what the caller sees.
Result<void> FabricCore::ConfigurePartition(const Context& ctx, const fabric::Partition& partition,
                                            fabric::ConfigureMode mode) {
  logger_->Debug4("configure_partition", "mode", static_cast<int>(mode));
  Result<qavo::Platform> platform = GetPartitionPlatform(ctx, partition);
  if (!platform) return Fail(platform.error());

  logger_->Debug2("configure_partition", "step", "get_partition_config");
  auto configs = fabric::GetPartitionConfig(partition, *platform, mode, LinkTuningOverrider());
  if (!configs) return Fail(configs.error());
  // The configs are moved into this call and must not be read after it.
  Result<fabric::AgentQcuConfigureRequests> requests = fabric::GetQcuConfigByAgent(partition, std::move(*configs));
  if (!requests) return Fail(requests.error());

  logger_->Debug2("configure_partition", "step", "get_partition_gw_config");
  // The last argument is true unless the toggle reports itself disabled.
  Result<GatewayRequests> gateways =
      fabric::GetPartitionGatewayConfig(partition, *platform, !TogglePacketizedSync.IsDisabled());
  if (!gateways) return Fail(gateways.error());

  // From the attach on, every exit detaches the QCUs, with the sequence's
  // own context: once its deadline has passed the detach cannot reach the
  // agents either.
  const QcusByAgent qcus = partition.GetQcusByAgent();
  Result<void> configured = ConfigureAttached(ctx, partition, mode, qcus, *requests, *gateways);
  (void)partition_steps::DetachFromQcus(*this, ctx, qcus);
  // Looked at only after the detach has been tried: returning straight from the failed step would
  // skip it.
  if (!configured) return configured;

  // The services come after the detach because the machines need that order. A failure here
  // therefore returns with the detach already done.
  if (mode == fabric::ConfigureMode::QCUOF) {
    logger_->Debug2("configure_partition", "step", "qcuof_configure");
    return partition_steps::ConfigureService(*this, ctx, partition);
  }
  return {};
}

// Runs the steps between attach and detach. It undoes nothing when a step fails: the caller
// detaches whatever this returns, even after a failed attach, so a new early return here needs no
// cleanup of its own.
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
  // Starts only once the soft reset step has returned for the whole partition: each machine's
  // gateway links must be released before the first gateway is configured.
  if (Result<void> sent = ConfigureEveryAgent(ctx, agents, requests, gateways); !sent) return sent;

  logger_->Debug2("configure_partition", "step", "qcu_training");
  if (Result<void> training = partition_steps::StartQcuTraining(*this, ctx, qcus); !training) return training;
  // Training mode ends as a success with the QCUs still in link training; the gateway links and
  // the QCU links are left for the other modes.
  if (mode == fabric::ConfigureMode::TRAINING) return {};

  logger_->Debug2("configure_partition", "step", "qcu_gwlinks_configure");
  if (Result<void> gw_links = partition_steps::ConfigureQcuGwLinks(*this, ctx, true, partition); !gw_links) {
    return gw_links;
  }
  logger_->Debug2("configure_partition", "step", "qcu_links_configure");
  // RELEASE and QCUOF share the path down to here; what sets them apart is the service step that
  // the caller adds after the detach.
  return partition_steps::ConfigureQcuLinks(*this, ctx, partition, requests);
}

// Starts one chain per agent: find the agent, configure its gateway if it has one, then its QCUs.
// The chains overlap, but within a chain the QCU call is started from the completion of the
// gateway call. Both request maps are used by reference and must stay unchanged until StartedAll
// returns.
Result<void> FabricCore::ConfigureEveryAgent(const Context& ctx, const AgentIDs& agents,
                                             const fabric::AgentQcuConfigureRequests& requests,
                                             const GatewayRequests& gateways) {
  return StartedAll<void>(ctx, agents, [&](const Context& call_ctx, const AgentID& id, Completion<void> done) {
    StartOnAgent<void>(*this, id, std::move(done), [&](Agent& agent, Completion<void> configured) {
      // The agent's request is copied only as its call starts: `requests`
      // outlives every call of the step, and a copy made here would hold up
      // the start of the next agent's gateway configuration.
      const auto request = requests.find(id);
      // Null marks an agent with no entry in `requests`; that is not an error.
      const yorngrpc::QcuConfigureRequest* qcu_request = request == requests.end() ? nullptr : &request->second;
      // The QCUs are configured once the gateway, where there is one, is.
      Completion<void> configure_qcus = [this, &agent, call_ctx, id, qcu_request,
                                         configured = std::move(configured)](Result<void> gateway_sent) mutable {
        // A failed gateway ends this agent's chain: its error goes to the agent's completion and
        // the QCU call is not started. Each path has to use `configured` once, or the step would
        // wait for this agent.
        if (!gateway_sent) return configured(std::move(gateway_sent));
        logger_->Debug2("configure_partition", "step", "qcu_configure", "qcu", id.String());
        // An agent without a request of its own still gets the call, with an empty request.
        agent.AsyncQcuConfigure(call_ctx, qcu_request ? *qcu_request : yorngrpc::QcuConfigureRequest(),
                                std::move(configured));
      };
      const auto gateway = gateways.find(id);
      // Without a gateway the continuation is run at once with a success, so both kinds of machine
      // take the same path to the QCU call.
      if (gateway == gateways.end()) return configure_qcus({});
      logger_->Debug2("configure_partition", "step", "gw_configure");
      agent.AsyncGatewayConfigure(call_ctx, gateway->second, std::move(configure_qcus));
    });
  });
}

}  // namespace qavo
