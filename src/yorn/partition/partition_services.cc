// The QCUoF services of a partition's QCUs: teardown, configuration and the
// check of their states.

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "base/async/completion.h"
#include "base/async/started_map.h"
#include "base/async/started_map_then.h"
#include "fabric/requests/service_config.h"
#include "yorn.pb.h"
#include "yorn/calls/await_releasing_slot.h"
#include "yorn/calls/start_on_agent.h"
#include "yorn/partition/partition_steps.h"

namespace qavo::partition_steps {

namespace {

// Whether `reply` shows the service of every QCU of `id` in `qcus` ready.
Result<void> CheckAgentServices(const AgentID& id, const QcusByAgent& qcus, const yorngrpc::ServiceStatusReply& reply) {
  // `qcus` covers the whole partition, so the agent's own entry is picked out first; an agent
  // without one is an error, not an empty success.
  const auto own = qcus.find(id);
  if (own == qcus.end()) return Fail(Error(fmt::format("unable to find agent {} in the partition", id)));
  const auto& statuses = reply.service_statuses();
  // Every QCU is looked up before any state is judged, so the `at` calls below always find their
  // key. It also sets which error wins: if QCU 1 isn't ready and QCU 2 is absent from the reply,
  // the outcome is that QCU 2 is not configured.
  for (const std::uint32_t hw_id : own->second) {
    if (!statuses.contains(hw_id)) return Fail(Error(fmt::format("{}-qcu{} is not configured", id, hw_id)));
  }
  // Only this partition's QCUs: another partition's QCU on the same
  // machine (one still starting, say) says nothing about this one.
  for (const std::uint32_t hw_id : own->second) {
    if (statuses.at(hw_id) != yorngrpc::ServiceStatusReply::STATE_READY) {
      return Fail(Error(fmt::format("service is not running for {}-qcu{}", id, hw_id)));
    }
  }
  return {};
}

// Sends each agent its request with `send`, all at once; the first failure
// cancels the others and is the outcome.
template <typename Request>
void StartSendingEach(Yorn& yorn, const Context& ctx, std::vector<std::pair<AgentID, Request>> requests,
                      void (Agent::*send)(const Context&, Request, Completion<void>), Completion<void> done) {
  StartedAllThen<void>(
      ctx, std::move(requests),
      [&yorn, send](const Context& call_ctx, const std::pair<AgentID, Request>& each, Completion<void> ended) {
        // `each` is const, so its request is copied into the call, and the list keeps its
        // contents.
        StartOnAgent<void>(yorn, each.first, std::move(ended), [&](Agent& agent, Completion<void> sent) {
          (agent.*send)(call_ctx, each.second, std::move(sent));
        });
      },
      std::move(done));
}

}  // namespace

void StartTeardownService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition, Completion<void> done) {
  std::vector<std::pair<AgentID, yorngrpc::ServiceTeardownRequest>> requests;
  // Requests are built per segment, not per agent. An agent with QCU 1 in one segment and QCU 3 in
  // another gets two requests, one for each, and both go out at once.
  for (const fabric::QcuLinkSegment& segment : partition.qcu_link_segments) {
    for (const auto& [id, hw_ids] : segment.GetQcusByAgent()) {
      yorngrpc::ServiceTeardownRequest request;
      // The message holds a map keyed by QCU: ids 1 and 3 become the entries 1: true and 3: true.
      for (const std::uint32_t hw_id : hw_ids) (*request.mutable_qcus())[hw_id] = true;
      requests.emplace_back(id, std::move(request));
    }
  }
  StartSendingEach(yorn, ctx, std::move(requests), &Agent::AsyncServiceTeardown, std::move(done));
}

Result<void> TeardownService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  return AwaitReleasingSlot<void>(
      [&](Completion<void> done) { StartTeardownService(yorn, ctx, partition, std::move(done)); });
}

void StartConfigureService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition, Completion<void> done) {
  // A failed teardown leaves the configuration to replace what it can.
  StartTeardownService(yorn, ctx, partition, [&yorn, ctx, &partition, done = std::move(done)](Result<void>) mutable {
    // The requests are built only after the teardown has ended, from a borrowed `partition`, which
    // must therefore stay alive until `done` runs.
    std::vector<std::pair<AgentID, yorngrpc::ServiceConfigureRequest>> requests;
    for (const auto& [id, configs] : fabric::GetServiceConfigs(partition)) {
      yorngrpc::ServiceConfigureRequest request;
      for (const fabric::ServiceConfig& config : configs) {
        // Indexing creates the QCU's entry if needed, so a second config with the same `qcu_hw_id`
        // would overwrite the first instead of adding another.
        yorngrpc::ServiceConfigureRequest::QcuofConfig& qcuof = (*request.mutable_configs())[config.qcu_hw_id];
        qcuof.set_qcuof_server_port(config.ports.qcuof_server_port);
        qcuof.set_qcuof_rdma_port(config.ports.qcuof_rdma_port);
        // The ports come from each QCU's own config, while the version is the partition's and so
        // the same in every entry.
        qcuof.set_qcuof_server_version(partition.qcuof_server_version);
      }
      requests.emplace_back(id, std::move(request));
    }
    StartSendingEach(yorn, ctx, std::move(requests), &Agent::AsyncServiceConfigure, std::move(done));
  });
}

Result<void> ConfigureService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  return AwaitReleasingSlot<void>(
      [&](Completion<void> done) { StartConfigureService(yorn, ctx, partition, std::move(done)); });
}

Result<void> CheckServiceStatus(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  const QcusByAgent qcus = partition.GetQcusByAgent();
  const AgentIDs agents = partition.GetAgentIDs();
  // StartedAll hands back the outcome as its return value, so `qcus` and `agents` can be locals
  // that the callbacks borrow.
  return StartedAll<void>(ctx, agents, [&](const Context& call_ctx, const AgentID& id, Completion<void> done) {
    StartOnAgent<void>(yorn, id, std::move(done), [&](Agent& agent, Completion<void> checked) {
      // The request is empty and names no QCUs, so the selection happens on the reply, in
      // CheckAgentServices. `id` is copied because the answer may arrive after the enclosing
      // callback has returned.
      agent.AsyncGetServiceStatus(
          call_ctx, {}, [&qcus, id, checked = std::move(checked)](Result<yorngrpc::ServiceStatusReply> reply) {
            if (!reply) return checked(Fail(reply.error()));
            checked(CheckAgentServices(id, qcus, *reply));
          });
    });
  });
}

}  // namespace qavo::partition_steps
