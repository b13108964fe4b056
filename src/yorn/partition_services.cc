// The QCUoF services of a partition's QCUs: teardown, configuration and the
// check of their states.

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "base/started_map.h"
#include "fabric/requests/service_config.h"
#include "yorn.pb.h"
#include "yorn/partition_steps.h"
#include "yorn/start_on_agent.h"

namespace qavo::partition_steps {

namespace {

// Whether `reply` shows the service of every QCU of `id` in `qcus` ready.
Result<void> CheckAgentServices(const AgentID& id, const QcusByAgent& qcus, const yorngrpc::ServiceStatusReply& reply) {
  const auto own = qcus.find(id);
  if (own == qcus.end()) return Fail(Error(fmt::format("unable to find agent {} in the partition", id)));
  const auto& statuses = reply.service_statuses();
  // Absence is checked for all QCUs before any state, so a missing one is reported first: with QCU
  // 0 not ready and QCU 1 absent, the error names QCU 1 as not configured. It also makes sure that
  // at() below finds every key.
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

}  // namespace

Result<void> TeardownService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  std::vector<std::pair<AgentID, yorngrpc::ServiceTeardownRequest>> requests;
  // Requests are built per segment, so an agent with QCUs in two segments gets two teardown
  // requests, both handed to the same StartedAll call. The list of pairs allows such repeats.
  for (const fabric::QcuLinkSegment& segment : partition.qcu_link_segments) {
    for (const auto& [id, hw_ids] : segment.GetQcusByAgent()) {
      yorngrpc::ServiceTeardownRequest request;
      for (const std::uint32_t hw_id : hw_ids) (*request.mutable_qcus())[hw_id] = true;
      requests.emplace_back(id, std::move(request));
    }
  }
  return StartedAll<void>(ctx, requests, [&yorn](const Context& call_ctx, const auto& each, Completion<void> done) {
    StartOnAgent<void>(yorn, each.first, std::move(done), [&](Agent& agent, Completion<void> torn_down) {
      agent.AsyncServiceTeardown(call_ctx, each.second, std::move(torn_down));
    });
  });
}

// The configure requests are built and sent only after the teardown has returned, and the result
// is that of the configure calls alone.
Result<void> ConfigureService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  // A failed teardown leaves the configuration to replace what it can.
  (void)TeardownService(yorn, ctx, partition);
  std::vector<std::pair<AgentID, yorngrpc::ServiceConfigureRequest>> requests;
  for (const auto& [id, configs] : fabric::GetServiceConfigs(partition)) {
    yorngrpc::ServiceConfigureRequest request;
    for (const fabric::ServiceConfig& config : configs) {
      // The hardware ID is the map key, so operator[] creates the QCU's entry, and a second config
      // with the same ID would overwrite the first one's fields. The ports come from each QCU's
      // config, the version from the partition.
      yorngrpc::ServiceConfigureRequest::QcuofConfig& qcuof = (*request.mutable_configs())[config.qcu_hw_id];
      qcuof.set_qcuof_server_port(config.ports.qcuof_server_port);
      qcuof.set_qcuof_rdma_port(config.ports.qcuof_rdma_port);
      qcuof.set_qcuof_server_version(partition.qcuof_server_version);
    }
    requests.emplace_back(id, std::move(request));
  }
  return StartedAll<void>(ctx, requests, [&yorn](const Context& call_ctx, const auto& each, Completion<void> done) {
    StartOnAgent<void>(yorn, each.first, std::move(done), [&](Agent& agent, Completion<void> configured) {
      agent.AsyncServiceConfigure(call_ctx, each.second, std::move(configured));
    });
  });
}

// Asks each agent once and judges its reply in CheckAgentServices, without waiting for a service
// that is still starting. The callbacks hold `qcus` by reference, so StartedAll must not return
// before the last of them has run.
Result<void> CheckServiceStatus(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  const QcusByAgent qcus = partition.GetQcusByAgent();
  const AgentIDs agents = partition.GetAgentIDs();
  return StartedAll<void>(ctx, agents, [&](const Context& call_ctx, const AgentID& id, Completion<void> done) {
    StartOnAgent<void>(yorn, id, std::move(done), [&](Agent& agent, Completion<void> checked) {
      agent.AsyncGetServiceStatus(
          call_ctx, {}, [&qcus, id, checked = std::move(checked)](Result<yorngrpc::ServiceStatusReply> reply) {
            if (!reply) return checked(Fail(reply.error()));
            checked(CheckAgentServices(id, qcus, *reply));
          });
    });
  });
}

// Interim started forms over the synchronous ones.
void StartConfigureService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition, Completion<void> done) {
  // Blocks the calling thread for the teardown and the configuration, then calls `done` on that
  // same thread before returning.
  done(ConfigureService(yorn, ctx, partition));
}

// As with StartConfigureService, `done` has been called by the time this returns, so a caller must
// not hold a lock that `done` needs.
void StartTeardownService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition, Completion<void> done) {
  done(TeardownService(yorn, ctx, partition));
}

}  // namespace qavo::partition_steps
