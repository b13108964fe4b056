// The configure sequence of a partition.

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/env_feature_toggles.h"
#include "base/async/in_turn.h"
#include "base/async/started_map_then.h"
#include "fabric/partition/partition_platform.h"
#include "fabric/requests/gateway_config.h"
#include "fabric/requests/partition_qcu_config.h"
#include "fabric/requests/qcu_config_by_agent.h"
#include "yorn.pb.h"
#include "yorn/calls/await_releasing_slot.h"
#include "yorn/calls/start_on_agent.h"
#include "yorn/fabric_core.h"
#include "yorn/links/link_tuning_overrider.h"
#include "yorn/partition/partition_steps.h"

namespace qavo {

// Carries a partition from the platform check to its final outcome through a chain of completions,
// with no thread parked between calls in the started form. The machines are asked for their
// platform first, then every request is planned up front into one immutable run, and only then are
// QCUs attached. The attached steps run strictly in order, and a detach follows them whether they
// succeeded or failed. The run is shared as a pointer to const, so continuations on different
// threads read it without a lock, and whichever completion is pending keeps it alive.
struct FabricCore::ConfigureRun {
  // The sequence's own copy: every step is asked under it.
  Context ctx;
  // The caller's, alive until the sequence's outcome has been handed on.
  const fabric::Partition& partition;
  // Decides how far the sequence goes: TRAINING stops once the QCUs' training has been started,
  // other modes go on to the gateway links and QCU links, and QCUOF adds a service step after the
  // detach.
  fabric::ConfigureMode mode;
  // Attach and detach both take this same map, so exactly the QCUs that were asked for are given
  // back.
  QcusByAgent qcus;
  AgentIDs agents;
  // Used twice: sent to the agents when their QCUs are configured, and read again by the QCU link
  // step, which therefore works from the very configuration the agents received.
  fabric::AgentQcuConfigureRequests requests;
  // An agent without an entry here gets no gateway call and goes straight to its QCU
  // configuration.
  GatewayRequests gateways;
};

// Collects one description per agent in a shared map and hands the whole map to the partition
// check, whose result becomes the outcome. The questions run in turn, so the map is never written
// by two answers at once. Both `ctx` and `partition` are held by reference and must stay alive
// until `done` is called.
void FabricCore::StartGetPartitionPlatform(const Context& ctx, const fabric::Partition& partition,
                                           Completion<qavo::Platform> done) {
  // One machine after the other, each asked once the one before has
  // answered; the first failure ends the check. Each answer also refreshes
  // the platform its connection holds.
  auto descriptions = std::make_shared<fabric::AgentDescriptions>();
  std::vector<AsyncStep> questions;
  for (const auto& [id, hw_ids] : partition.GetQcusByAgent()) {
    questions.push_back([this, &ctx, id, descriptions](Completion<void> described) {
      StartOnAgent<yorngrpc::InfoReply>(
          *this, id,
          [id, descriptions, described = std::move(described)](Result<yorngrpc::InfoReply> info) {
            if (!info) return described(Fail(info.error()));
            descriptions->emplace(id, std::move(*info));
            described({});
          },
          [&ctx](Agent& agent, Completion<yorngrpc::InfoReply> answered) {
            agent.AsyncGetInfo(ctx, std::move(answered));
          });
    });
  }
  InTurn(std::move(questions), [descriptions, &partition, done = std::move(done)](Result<void> described) {
    if (!described) return done(Fail(described.error()));
    done(fabric::CheckPartitionPlatform(partition, *descriptions));
  });
}

// A failure of the platform check or of the planning ends the run before anything is attached, so
// those two exits need no detach. `partition` is kept by reference throughout and must outlive the
// call to `done`.
void FabricCore::StartConfigurePartition(const Context& ctx, const fabric::Partition& partition,
                                         fabric::ConfigureMode mode, Completion<void> done) {
  logger_->Debug4("configure_partition", "mode", static_cast<int>(mode));
  // The context outlives the platform question in the continuation's copy.
  auto asked = std::make_shared<const Context>(ctx);
  StartGetPartitionPlatform(
      *asked, partition,
      [this, asked, &partition, mode, done = std::move(done)](Result<qavo::Platform> platform) mutable {
        if (!platform) return done(Fail(platform.error()));
        Result<std::shared_ptr<const ConfigureRun>> planned = PlanConfigure(*asked, partition, mode, *platform);
        if (!planned) return done(Fail(planned.error()));
        std::shared_ptr<const ConfigureRun> run = std::move(*planned);
        // Every completion that follows holds the run until the outcome
        // has been handed on.
        Completion<void> ended = [run, done = std::move(done)](Result<void> outcome) { done(std::move(outcome)); };
        // From the attach on, every exit detaches the QCUs, with the
        // sequence's own context: once its deadline has passed the detach
        // cannot reach the agents either.
        InTurn(ConfigureAttachedSteps(run), [this, run, ended = std::move(ended)](Result<void> configured) mutable {
          partition_steps::StartDetachFromQcus(
              *this, run->ctx, run->qcus,
              [this, run, configured = std::move(configured), ended = std::move(ended)](Result<void>) mutable {
                // The detach's own result is dropped: the caller gets the outcome of the attached
                // steps. For example, if qcu_reset fails in QCUOF mode, the later steps are
                // skipped, the detach still runs, the reset's error is returned and the service
                // step is not started.
                if (!configured || run->mode != fabric::ConfigureMode::QCUOF) return ended(std::move(configured));
                logger_->Debug2("configure_partition", "step", "qcuof_configure");
                partition_steps::StartConfigureService(*this, run->ctx, run->partition, std::move(ended));
              });
        });
      });
}

// Waits for the started form's outcome before returning, which keeps the references captured here
// valid for the whole sequence.
Result<void> FabricCore::ConfigurePartition(const Context& ctx, const fabric::Partition& partition,
                                            fabric::ConfigureMode mode) {
  return AwaitReleasingSlot<void>(
      [&](Completion<void> done) { StartConfigurePartition(ctx, partition, mode, std::move(done)); });
}

// Builds everything the agents will be sent without calling them, so a configuration that cannot
// be built is reported while the QCUs are still untouched.
Result<std::shared_ptr<const FabricCore::ConfigureRun>> FabricCore::PlanConfigure(const Context& ctx,
                                                                                  const fabric::Partition& partition,
                                                                                  fabric::ConfigureMode mode,
                                                                                  qavo::Platform platform) {
  logger_->Debug2("configure_partition", "step", "get_partition_config");
  auto configs = fabric::GetPartitionConfig(partition, platform, mode, LinkTuningOverrider());
  if (!configs) return Fail(configs.error());
  Result<fabric::AgentQcuConfigureRequests> requests = fabric::GetQcuConfigByAgent(partition, std::move(*configs));
  if (!requests) return Fail(requests.error());

  logger_->Debug2("configure_partition", "step", "get_partition_gw_config");
  // The last argument is true unless the toggle is disabled.
  Result<GatewayRequests> gateways =
      fabric::GetPartitionGatewayConfig(partition, platform, !TogglePacketizedSync.IsDisabled());
  if (!gateways) return Fail(gateways.error());

  // The context is copied into the run, but `partition` binds to the caller's object.
  return std::make_shared<const ConfigureRun>(ConfigureRun{.ctx = ctx,
                                                           .partition = partition,
                                                           .mode = mode,
                                                           .qcus = partition.GetQcusByAgent(),
                                                           .agents = partition.GetAgentIDs(),
                                                           .requests = std::move(*requests),
                                                           .gateways = std::move(*gateways)});
}

// Lists the steps in the order they must run. Each one captures the run, so the list can outlive
// this call. The agents' configuration is the one entry without the naming wrapper, because it
// logs its gateway and QCU parts itself for each agent.
std::vector<AsyncStep> FabricCore::ConfigureAttachedSteps(const std::shared_ptr<const ConfigureRun>& run) {
  // Each step names itself in the log as it starts.
  const auto step = [this](const char* name, AsyncStep start) -> AsyncStep {
    return [this, name, start = std::move(start)](Completion<void> done) {
      logger_->Debug2("configure_partition", "step", name);
      start(std::move(done));
    };
  };
  std::vector<AsyncStep> steps = {
      step("qcu_attach",
           [this, run](Completion<void> done) {
             partition_steps::StartAttachToQcus(*this, run->ctx, run->qcus, std::move(done));
           }),
      step("qcu_reset",
           [this, run](Completion<void> done) { StartStagedQCUReset(run->ctx, run->qcus, std::move(done)); }),
      step("qcu_teardown",
           [this, run](Completion<void> done) {
             partition_steps::StartTeardownQcus(*this, run->ctx, run->qcus, std::move(done));
           }),
      step("qcu_reset_gwlinks",
           [this, run](Completion<void> done) {
             partition_steps::StartSoftResetQcuGwLinks(*this, run->ctx, run->agents, std::move(done));
           }),
      [this, run](Completion<void> done) { StartConfigureEveryAgent(run, std::move(done)); },
      step("qcu_training",
           [this, run](Completion<void> done) {
             partition_steps::StartQcuTraining(*this, run->ctx, run->qcus, std::move(done));
           }),
  };
  // TRAINING ends here with six steps; the other modes get eight.
  if (run->mode == fabric::ConfigureMode::TRAINING) return steps;
  steps.push_back(step("qcu_gwlinks_configure", [this, run](Completion<void> done) {
    partition_steps::StartConfigureQcuGwLinks(*this, run->ctx, true, run->partition, std::move(done));
  }));
  steps.push_back(step("qcu_links_configure", [this, run](Completion<void> done) {
    partition_steps::StartConfigureQcuLinks(*this, run->ctx, run->partition, run->requests, std::move(done));
  }));
  return steps;
}

// Chains two calls per agent, gateway then QCUs, while the agents do not wait for one another's
// chains. With agent A listed in `gateways` and B not, A's QCUs are configured after its gateway
// answers, and B's at once.
void FabricCore::StartConfigureEveryAgent(const std::shared_ptr<const ConfigureRun>& run, Completion<void> done) {
  StartedAllThen<void>(
      run->ctx, run->agents,
      [this, &run](const Context& call_ctx, const AgentID& id, Completion<void> sent) {
        StartOnAgent<void>(*this, id, std::move(sent), [&](Agent& agent, Completion<void> configured) {
          // The agent's request is copied only as its call starts: the run
          // holds every request until its calls have ended, and a copy made
          // here would hold up the start of the next agent's gateway
          // configuration.
          const auto request = run->requests.find(id);
          // An agent with no planned request is still called, with an empty one. The pointer leads
          // into the run's map, which stays valid because the continuation below holds the run.
          const yorngrpc::QcuConfigureRequest* qcu_request =
              request == run->requests.end() ? nullptr : &request->second;
          // The QCUs are configured once the gateway, where there is one, is.
          Completion<void> configure_qcus = [this, run, &agent, call_ctx, id, qcu_request,
                                             configured = std::move(configured)](Result<void> gateway_sent) mutable {
            // A gateway failure becomes this agent's result and its QCUs are left unconfigured.
            if (!gateway_sent) return configured(std::move(gateway_sent));
            logger_->Debug2("configure_partition", "step", "qcu_configure", "qcu", id.String());
            agent.AsyncQcuConfigure(call_ctx, qcu_request ? *qcu_request : yorngrpc::QcuConfigureRequest(),
                                    std::move(configured));
          };
          const auto gateway = run->gateways.find(id);
          // Calling the continuation with success keeps a single path to the QCU configuration.
          if (gateway == run->gateways.end()) return configure_qcus({});
          logger_->Debug2("configure_partition", "step", "gw_configure");
          agent.AsyncGatewayConfigure(call_ctx, gateway->second, std::move(configure_qcus));
        });
      },
      std::move(done));
}

}  // namespace qavo
