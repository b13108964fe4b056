/*
 * Attaches to the QCUs named in the link-test requests, tears them down, configures and trains
 * them, brings their links up domain by domain and judges each link from one status read at the
 * end. The requests, keyed by agent, are built once and shared by all these steps, so each step
 * addresses the same hardware ids. Undo steps collect in one DeferredSteps as the run advances,
 * and their reverse order takes links down before QCUs and QCUs before the attachment. Errors of
 * the attach, configure, training and status steps end the run, while teardown and bring-up errors
 * are only reported.
 */
#include "clustertest/checks/cluster_link_training_check.h"

#include <cstdint>
#include <iostream>
#include <utility>

#include "base/async/started_map.h"
#include "base/async/task_group.h"
#include "base/error/status_error.h"
#include "clustertest/checks/deferred_steps.h"
#include "fabric/cabling/expected_cabling.h"
#include "fabric/requests/qcu_config_by_agent.h"
#include "yorn/calls/start_on_agent.h"
#include "yorn/links/link_tuner.h"
#include "yorn/links/link_tuning_overrider.h"
#include "yorn/links/qcu_link_operations.h"

namespace qavo {
namespace {

// Every machine's configure request for the link test: one test segment
// per domain with its link-test configuration. A domain whose tuning
// cannot be had configures none of its QCUs.
Result<fabric::AgentQcuConfigureRequests> LinkTestRequests(const fabric::Cluster& cluster) {
  fabric::Partition segments;
  segments.qcu_link_segments = fabric::GetTestQcuLinkSegments(cluster);
  std::vector<fabric::QcuLinkSegmentQcuConfigs> configs;
  // An empty configuration stands in for a missing one instead of being skipped, so `configs`
  // keeps one entry per domain, in the order the domains were returned.
  for (std::optional<fabric::QcuConfigs>& domain : fabric::GetQcuLinkTestConfig(cluster, LinkTuningOverrider())) {
    configs.push_back({std::move(domain).value_or(fabric::QcuConfigs())});
  }
  return fabric::GetQcuConfigByAgent(segments, std::move(configs));
}

// The ids keep the order of the request, and an empty request gives an empty list.
std::vector<std::uint32_t> GetQcuHwIds(const yorngrpc::QcuConfigureRequest& request) {
  std::vector<std::uint32_t> hw_ids;
  hw_ids.reserve(static_cast<std::size_t>(request.qcus_size()));
  for (const yorngrpc::QcuConfig& qcu : request.qcus()) hw_ids.push_back(qcu.qcu_hw_id());
  return hw_ids;
}

// Tears down every machine's QCUs; a failure is written to standard error
// and otherwise ignored.
void TeardownTestQcus(const Context& ctx, Yorn& yorn, const fabric::AgentQcuConfigureRequests& requests) {
  for (const auto& [id, request] : requests) {
    Result<AgentPtr> agent = yorn.GetAgentByID(id);
    // A failed agent lookup and a failed teardown end up in the same Result, so both are reported
    // the same way and the loop goes on to the next machine.
    Result<void> torn_down = agent ? (*agent)->QcuTeardown(ctx, GetQcuHwIds(request)) : Fail(agent.error());
    if (!torn_down) std::cerr << "Agent " << id.String() << " Teardown: " << StatusErrorText(torn_down.error());
  }
}

// Sends every agent of the cluster its request (an empty one when it has
// none), all at once; the first error cancels the others.
Result<void> ConfigureTestQcus(const Context& ctx, Yorn& yorn, const AgentIDs& agents,
                               const fabric::AgentQcuConfigureRequests& requests) {
  // The loop runs over the cluster's agents, not over `requests`, which is how an agent without an
  // entry still gets a call. The conditional yields a copy of the stored request, so the shared
  // map stays intact for the training and the teardowns that follow.
  return StartedAll<void>(ctx, agents, [&](const Context& call_ctx, const AgentID& id, Completion<void> done) {
    StartOnAgent<void>(yorn, id, std::move(done), [&](Agent& agent, Completion<void> configured) {
      const auto request = requests.find(id);
      agent.AsyncQcuConfigure(call_ctx, request == requests.end() ? yorngrpc::QcuConfigureRequest() : request->second,
                              std::move(configured));
    });
  });
}

// Machines are put into training one after the other, and the first error stops the loop, so later
// machines are not asked. Unlike the configure step, it contacts only agents that have a request.
Result<void> TrainTestQcus(const Context& ctx, Yorn& yorn, const fabric::AgentQcuConfigureRequests& requests) {
  for (const auto& [id, request] : requests) {
    Result<AgentPtr> agent = yorn.GetAgentByID(id);
    if (!agent) return Fail(agent.error());
    if (Result<void> training = (*agent)->QcuTraining(ctx, GetQcuHwIds(request)); !training) return training;
  }
  return {};
}

}  // namespace

Result<LinkTrainingTestResult> TestLinkCluster(const Context& ctx, Yorn& yorn, const QcuLinkTrainer& trainer,
                                               const Logger& log, const fabric::Cluster& cluster) {
  Result<fabric::AgentQcuConfigureRequests> requests = LinkTestRequests(cluster);
  if (!requests) return Fail(requests.error());
  const std::vector<fabric::QcuLinkDomainConnections> domains = fabric::ListQcuLinkDomainConnections(cluster);

  // Declared after everything its steps refer to, so that it runs first.
  DeferredSteps cleanup;
  for (const auto& [id, request] : *requests) {
    const std::vector<std::uint32_t> hw_ids = GetQcuHwIds(request);
    // Arranged before the attach, so a machine whose attach fails is detached as well. `id` and
    // `hw_ids` are captured by value because they end with this iteration, long before the step
    // runs.
    cleanup.Arrange([&ctx, &yorn, id, hw_ids] { (void)yorn.DetachQcus(ctx, id, hw_ids); });
    if (Result<void> attached = yorn.AttachQcus(ctx, id, hw_ids); !attached) {
      std::cerr << "Error attaching to QCUs: " << StatusErrorText(attached.error());
      return Fail(attached.error());
    }
  }
  // This first teardown clears the QCUs before they are configured and runs even in debug mode;
  // only the closing one depends on the toggle. Being arranged after the detaches, the closing one
  // runs before them, while the QCUs are still attached.
  TeardownTestQcus(ctx, yorn, *requests);
  if (!OverrideLinkTuningDebugEnabled()) cleanup.Arrange([&] { TeardownTestQcus(ctx, yorn, *requests); });

  if (Result<void> configured = ConfigureTestQcus(ctx, yorn, cluster.GetAgentIDs(), *requests); !configured) {
    return Fail(configured.error());
  }
  if (Result<void> training = TrainTestQcus(ctx, yorn, *requests); !training) return Fail(training.error());

  // A failed domain does not end the loop: the status read below covers all QCUs, so its links are
  // still judged one by one, and those that came up pass.
  for (const fabric::QcuLinkDomainConnections& domain : domains) {
    if (Result<void> up = trainer.EnableQcuLinkConnections(ctx, domain.qcu_link_connections, *requests); !up) {
      log.Error("link training failed", "err", up.error(), "qculinkdomain", domain.qcu_link_domain_id);
    }
  }
  Result<fabric::PortLinkStatuses> statuses = yorn.GetQcuPortStatuses(ctx, cluster.GetQcus());
  if (!statuses) return Fail(statuses.error());

  LinkTrainingTestResult result;
  for (const fabric::QcuLinkDomainConnections& domain : domains) {
    for (const fabric::QcuLinkConnection& link : domain.qcu_link_connections) {
      if (!OverrideLinkTuningDebugEnabled()) {
        // `link` refers to an element of `domains`, which is declared before `cleanup` and never
        // changed, so the reference still holds when the step runs.
        cleanup.Arrange([&ctx, &yorn, &link] { (void)qculink::Teardown(ctx, yorn, link); });
      }
      fabric::QcuLinkResult judged = fabric::NewQcuLinkResult(*statuses, link);
      const bool ready = judged.IsState(yorngrpc::QCUStatus::LINK_STATE_READY);
      (ready ? result.passed : result.failed).push_back(std::move(judged));
    }
  }
  return result;
}

}  // namespace qavo
