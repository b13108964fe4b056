// The QCU-link training of a partition with its ready requests and the
// readiness check, and the gateway links between its segments.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "app/env_feature_toggles.h"
#include "base/status_error.h"
#include "base/task_group.h"
#include "schema/enum_text.h"
#include "yorn.pb.h"
#include "yorn/gateway_links.h"
#include "yorn/partition_steps.h"
#include "yorn/qcu_status_lookup.h"

namespace qavo::partition_steps {
namespace {

// "[agent:hw ...]": a segment in the training's log events.
std::string SegmentText(const fabric::QcuLinkSegment& segment) {
  std::vector<std::string> qcus;
  qcus.reserve(segment.Qcus.size());
  for (const fabric::QcuID& qcu : segment.Qcus) qcus.push_back(qcu.String());
  return fmt::format("[{}]", fmt::join(qcus, " "));
}

// Sends every agent of `segment` its QCUs' ready request, one task each.
Result<void> SendSegmentReady(Yorn& yorn, const Context& ctx, const fabric::QcuLinkSegment& segment) {
  TaskGroup group(ctx);
  const std::map<AgentID, std::vector<std::uint32_t>> qcus = segment.GetQcusByAgent();
  for (const auto& [id, hw_ids] : qcus) {
    group.Go([&yorn, id = &id, hw_ids = &hw_ids](const Context& task_ctx) -> Result<void> {
      Result<AgentPtr> agent = yorn.GetAgentByID(*id);
      if (!agent) return Fail(agent.error());
      yorngrpc::QcuReadyRequest request;
      request.mutable_qcu_hw_ids()->Add(hw_ids->begin(), hw_ids->end());
      return (*agent)->QcuReady(task_ctx, request);
    });
  }
  return group.Wait();
}

Result<void> TrainPartitionSegments(FabricCore& core, const Context& ctx,
                                    const std::vector<fabric::QcuLinkSegment>& segments,
                                    const fabric::AgentQcuConfigureRequests& requests) {
  std::vector<fabric::QcuLinkConnection> links;
  for (const fabric::QcuLinkSegment& segment : segments) {
    std::vector<fabric::QcuLinkConnection> segment_links = segment.ListQcuLinkConnections();
    links.insert(links.end(), segment_links.begin(), segment_links.end());
  }
  if (Result<void> trained = core.EnableQcuLinkConnections(ctx, links, requests); !trained) {
    core.logger().Error("failed to train QCU links", "what", StatusErrorText(trained.error()));
    return trained;
  }
  for (const fabric::QcuLinkSegment& segment : segments) {
    if (Result<void> ready = SendSegmentReady(core, ctx, segment); !ready) {
      core.logger().Error("failed to get QCUs ready", "err", StatusErrorText(ready.error()), "partition segment",
                          SegmentText(segment));
      return ready;
    }
  }
  return {};
}

// "<agent>:<hw> (configState: <state>, attachState: <state>)": a QCU the
// readiness check found not ready.
std::string NotReadyText(const AgentID& id, std::uint32_t hw_id, const yorngrpc::QCUStatus::QCUState& state) {
  return fmt::format("{}:{} (configState: {}, attachState: {})", id, hw_id, EnumText(state.config_state()),
                     EnumText(state.attach_state()));
}

}  // namespace

Result<void> ConfigureQcuLinks(FabricCore& core, const Context& ctx, const fabric::Partition& partition,
                               const fabric::AgentQcuConfigureRequests& requests) {
  if (Result<void> trained = TrainPartitionSegments(core, ctx, partition.QcuLinkSegments, requests); !trained) {
    return trained;
  }
  return IsPartitionReady(core, ctx, partition);
}

Result<void> IsPartitionReady(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  std::vector<std::string> pending;
  for (const auto& [id, hw_ids] : partition.GetQcusByAgent()) {
    Result<AgentPtr> agent = yorn.GetAgentByID(id);
    if (!agent) return Fail(agent.error());
    if (Result<void> valid = (*agent)->Details().check; !valid) return valid;
    Result<yorngrpc::QCUStatusReply> reply = (*agent)->GetQCUStatus(ctx);
    if (!reply) return Fail(reply.error());
    for (const std::uint32_t hw_id : hw_ids) {
      const yorngrpc::QCUStatus* status = FindQcuStatus(*reply, hw_id);
      if (status == nullptr) return Fail(Error(fmt::format("no status for QCU {}", hw_id)));
      if (status->status().config_state() != yorngrpc::CONFIGURE_STATE_READY) {
        pending.push_back(NotReadyText(id, hw_id, status->status()));
      }
    }
  }
  if (!pending.empty()) return Fail(Error(fmt::format("QCUs did not become ready: [{}]", fmt::join(pending, " "))));
  return {};
}

Result<void> ConfigureQcuGwLinks(FabricCore& core, const Context& ctx, bool enable,
                                 const fabric::Partition& partition) {
  if (partition.QcuLinkSegments.size() <= 1) return {};
  Result<std::vector<fabric::GatewayLinkConnection>> links =
      partition.ListGatewayLinkConnections(!TogglePacketizedSync.IsDisabled());
  if (!links) return Fail(links.error());
  const bool per_port = !partition.IsGwLinksDirectlyConnected();
  Result<std::uint32_t> down = GatewayLinksOf(core).EnableGwLinkConnections(ctx, *links, enable, per_port);
  if (!down) return Fail(down.error());
  if (enable && *down > 0) return Fail(Error(fmt::format("{} gateway link(s) couldn't be brought up", *down)));
  return {};
}

}  // namespace qavo::partition_steps
