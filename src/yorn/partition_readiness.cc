// The QCU-link training of a partition with its ready requests and the
// readiness check.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <utility>
#include <vector>

#include "base/started_map.h"
#include "base/status_error.h"
#include "schema/enum_text.h"
#include "yorn.pb.h"
#include "yorn/partition_steps.h"
#include "yorn/qcu_status_lookup.h"
#include "yorn/start_on_agent.h"

namespace qavo::partition_steps {
namespace {

// "[agent:hw ...]": a segment in the training's log events.
std::string SegmentText(const fabric::QcuLinkSegment& segment) {
  std::vector<std::string> qcus;
  qcus.reserve(segment.qcus.size());
  for (const fabric::QcuID& qcu : segment.qcus) qcus.push_back(qcu.String());
  return fmt::format("[{}]", fmt::join(qcus, " "));
}

// Sends every agent of `segment` its QCUs' ready request, all at once.
Result<void> SendSegmentReady(Yorn& yorn, const Context& ctx, const fabric::QcuLinkSegment& segment) {
  return StartOnEveryAgent(ctx, segment.GetQcusByAgent(),
                           [&yorn](const AgentID& id, const std::vector<std::uint32_t>& hw_ids, const Context& call_ctx,
                                   Completion<void> done) {
                             yorngrpc::QcuReadyRequest request;
                             request.mutable_qcu_hw_ids()->Add(hw_ids.begin(), hw_ids.end());
                             StartOnAgent<void>(yorn, id, std::move(done), [&](Agent& agent, Completion<void> ready) {
                               agent.AsyncQcuReady(call_ctx, std::move(request), std::move(ready));
                             });
                           });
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
  if (Result<void> trained = TrainPartitionSegments(core, ctx, partition.qcu_link_segments, requests); !trained) {
    return trained;
  }
  return IsPartitionReady(core, ctx, partition);
}

Result<void> IsPartitionReady(Yorn& yorn, const Context& ctx, const fabric::Partition& partition) {
  const QcusByAgent qcus = partition.GetQcusByAgent();
  std::vector<AgentPtr> agents;
  for (const auto& [id, hw_ids] : qcus) {
    Result<AgentPtr> agent = yorn.GetAgentByID(id);
    if (!agent) return Fail(agent.error());
    if (Result<void> valid = (*agent)->Details().check; !valid) return valid;
    agents.push_back(std::move(*agent));
  }
  // Every agent is asked at once; the QCUs are judged in the agents' order.
  Result<std::vector<yorngrpc::QCUStatusReply>> replies = StartedAll<yorngrpc::QCUStatusReply>(
      ctx, agents, [](const Context& call_ctx, const AgentPtr& agent, Completion<yorngrpc::QCUStatusReply> done) {
        agent->AsyncGetQCUStatus(call_ctx, std::move(done));
      });
  if (!replies) return Fail(replies.error());
  std::vector<std::string> pending;
  std::size_t position = 0;
  for (const auto& [id, hw_ids] : qcus) {
    const yorngrpc::QCUStatusReply& reply = (*replies)[position++];
    for (const std::uint32_t hw_id : hw_ids) {
      const yorngrpc::QCUStatus* status = FindQcuStatus(reply, hw_id);
      if (status == nullptr) return Fail(Error(fmt::format("no status for QCU {}", hw_id)));
      if (status->status().config_state() != yorngrpc::CONFIGURE_STATE_READY) {
        pending.push_back(NotReadyText(id, hw_id, status->status()));
      }
    }
  }
  if (!pending.empty()) return Fail(Error(fmt::format("QCUs did not become ready: [{}]", fmt::join(pending, " "))));
  return {};
}

// Interim started forms over the synchronous ones.
void StartConfigureQcuLinks(FabricCore& core, const Context& ctx, const fabric::Partition& partition,
                            const fabric::AgentQcuConfigureRequests& requests, Completion<void> done) {
  done(ConfigureQcuLinks(core, ctx, partition, requests));
}

void StartIsPartitionReady(Yorn& yorn, const Context& ctx, const fabric::Partition& partition, Completion<void> done) {
  done(IsPartitionReady(yorn, ctx, partition));
}

}  // namespace qavo::partition_steps
