// The QCUoF services of a partition's QCUs: teardown, configuration and the
// check of their states.

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "base/task_group.h"
#include "fabric/service_config.h"
#include "yorn.pb.h"
#include "yorn/partition_steps.h"

namespace qavo::partition_steps {

Result<void> TeardownService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  // Each task keeps its agent's request; the group outlives none of them.
  std::vector<std::pair<AgentID, yorngrpc::ServiceTeardownRequest>> requests;
  for (const fabric::QcuLinkSegment& segment : partition.QcuLinkSegments) {
    for (const auto& [id, hw_ids] : segment.GetQcusByAgent()) {
      yorngrpc::ServiceTeardownRequest request;
      for (const std::uint32_t hw_id : hw_ids) (*request.mutable_qcus())[hw_id] = true;
      requests.emplace_back(id, std::move(request));
    }
  }
  TaskGroup group(ctx);
  for (const auto& [id, request] : requests) {
    group.Go([&yorn, &id, &request](const Context& task_ctx) -> Result<void> {
      Result<AgentPtr> agent = yorn.GetAgentByID(id);
      if (!agent) return Fail(agent.error());
      return (*agent)->ServiceTeardown(task_ctx, request);
    });
  }
  return group.Wait();
}

Result<void> ConfigureService(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  // A failed teardown leaves the configuration to replace what it can.
  (void)TeardownService(yorn, ctx, partition);
  std::vector<std::pair<AgentID, yorngrpc::ServiceConfigureRequest>> requests;
  for (const auto& [id, configs] : fabric::GetServiceConfigs(partition)) {
    yorngrpc::ServiceConfigureRequest request;
    for (const fabric::ServiceConfig& config : configs) {
      yorngrpc::ServiceConfigureRequest::QcuofConfig& qcuof = (*request.mutable_configs())[config.QcuHwID];
      qcuof.set_qcuof_server_port(config.Ports.QcuofServerPort);
      qcuof.set_qcuof_rdma_port(config.Ports.QcuofRdmaPort);
      qcuof.set_qcuof_server_version(partition.QcuofServerVersion);
    }
    requests.emplace_back(id, std::move(request));
  }
  TaskGroup group(ctx);
  for (const auto& [id, request] : requests) {
    group.Go([&yorn, &id, &request](const Context& task_ctx) -> Result<void> {
      Result<AgentPtr> agent = yorn.GetAgentByID(id);
      if (!agent) return Fail(agent.error());
      return (*agent)->ServiceConfigure(task_ctx, request);
    });
  }
  return group.Wait();
}

Result<void> CheckServiceStatus(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  const QcusByAgent qcus = partition.GetQcusByAgent();
  const AgentIDs agents = partition.GetAgentIDs();
  TaskGroup group(ctx);
  for (const AgentID& id : agents) {
    group.Go([&yorn, &qcus, &id](const Context& task_ctx) -> Result<void> {
      Result<AgentPtr> agent = yorn.GetAgentByID(id);
      if (!agent) return Fail(agent.error());
      Result<yorngrpc::ServiceStatusReply> reply = (*agent)->GetServiceStatus(task_ctx, {});
      if (!reply) return Fail(reply.error());
      const auto own = qcus.find(id);
      if (own == qcus.end()) return Fail(Error(fmt::format("unable to find agent {} in the partition", id)));
      const auto& statuses = reply->service_statuses();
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
    });
  }
  return group.Wait();
}

}  // namespace qavo::partition_steps
