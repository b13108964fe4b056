// The link statuses of QCU-link ends, as their agents report them, and the
// training that judges links by them.

#include "yorn/calls/await_releasing_slot.h"
#include "yorn/fabric_core.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/async/completion.h"
#include "base/async/started_map_then.h"
#include "yorn.pb.h"
#include "yorn/calls/start_on_agent.h"
#include "yorn/queries/qcu_status_lookup.h"
#include "yorn/yorn_metrics.h"

namespace qavo {
namespace {

// Stores every link status of `qcu` under its end's key.
void StoreLinkStatuses(const AgentID& agent, const yorngrpc::QCUStatus& qcu, fabric::PortLinkStatuses& statuses) {
  for (const yorngrpc::QCUStatus::QCULinkStatus& link : qcu.links()) {
    statuses.insert_or_assign(fabric::QcuLinkPortHash(agent, qcu.qcu_hw_id(), link.id()), link);
  }
}

}  // namespace

PortLinkStatusResult FabricCore::GetQcuPortLinkStatuses(const Context& ctx,
                                                        const std::vector<fabric::QcuLinkConnection>& links) {
  Result<PortLinkStatusResult> result =
      AwaitReleasingSlot<PortLinkStatusResult>([&](Completion<PortLinkStatusResult> done) {
        StartGetQcuPortLinkStatuses(
            ctx, links, [done = std::move(done)](PortLinkStatusResult snapshot) { done(std::move(snapshot)); });
      });
  return *std::move(result);
}

void FabricCore::StartGetQcuPortLinkStatuses(const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links,
                                             std::function<void(PortLinkStatusResult)> done) {
  std::vector<const fabric::QcuLinkPort*> ports;
  ports.reserve(2 * links.size());
  for (const fabric::QcuLinkConnection& link : links) {
    ports.push_back(&link.x);
    ports.push_back(&link.y);
  }
  // Filled by the replies as they come, handed on once every call has ended.
  struct Snapshot {
    std::mutex mu;
    PortLinkStatusResult result;  // statuses guarded by mu until every call has ended
  };
  auto snapshot = std::make_shared<Snapshot>();
  StartedAllThen<void>(
      ctx, std::move(ports),
      [this, snapshot](const Context& call_ctx, const fabric::QcuLinkPort* port, Completion<void> port_done) {
        StartOnAgent<void>(*this, port->AgentID(), std::move(port_done), [&](Agent& agent, Completion<void> stored) {
          agent.AsyncGetQCUStatus(call_ctx, [snapshot, agent_id = port->AgentID(), hw_id = port->qcu_hw_id,
                                             link_id = std::string_view(port->link_id),
                                             stored = std::move(stored)](Result<yorngrpc::QCUStatusReply> reply) {
            if (!reply) return stored(Fail(reply.error()));
            if (const yorngrpc::QCUStatus* qcu = FindQcuStatus(*reply, hw_id)) {
              // Each end of a QCU is asked on its own and every reply holds
              // all the QCU's links: once an earlier reply has stored this
              // end's link, the QCU is stored, and the reply adds nothing.
              const std::string own = fabric::QcuLinkPortHash(agent_id, hw_id, link_id);
              std::lock_guard lock(snapshot->mu);
              fabric::PortLinkStatuses& statuses = snapshot->result.statuses;
              if (!statuses.contains(own)) StoreLinkStatuses(agent_id, *qcu, statuses);
            }
            stored({});
          });
        });
      },
      Completion<void>([snapshot, done = std::move(done)](Result<void> asked) {
        if (!asked) snapshot->result.error = asked.error();
        done(std::move(snapshot->result));
      }));
}

Result<fabric::PortLinkStatuses> FabricCore::GetQcuPortStatuses(const Context& ctx,
                                                                const std::vector<fabric::QcuID>& qcus) {
  // One status query per agent, reused for its other QCUs.
  std::map<AgentID, yorngrpc::QCUStatusReply> replies;
  fabric::PortLinkStatuses statuses;
  for (const fabric::QcuID& qcu : qcus) {
    const AgentID agent_id = qcu.AgentID();
    auto reply = replies.find(agent_id);
    if (reply == replies.end()) {
      Result<AgentPtr> agent = GetAgentByID(agent_id);
      if (!agent) return Fail(agent.error());
      Result<yorngrpc::QCUStatusReply> asked = (*agent)->GetQCUStatus(ctx);
      if (!asked) return Fail(asked.error());
      reply = replies.emplace(agent_id, std::move(*asked)).first;
    }
    if (const yorngrpc::QCUStatus* status = FindQcuStatus(reply->second, static_cast<std::uint32_t>(qcu.Qcu()))) {
      StoreLinkStatuses(agent_id, *status, statuses);
    }
  }
  return statuses;
}

Result<void> FabricCore::EnableQcuLinkConnections(const Context& ctx,
                                                  const std::vector<fabric::QcuLinkConnection>& links,
                                                  const fabric::AgentQcuConfigureRequests& requests) {
  return AwaitReleasingSlot<void>(
      [&](Completion<void> done) { StartEnableQcuLinkConnections(ctx, links, requests, std::move(done)); });
}

void FabricCore::StartEnableQcuLinkConnections(const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links,
                                               const fabric::AgentQcuConfigureRequests& requests,
                                               Completion<void> done) {
  std::shared_ptr<metrics::CounterVec> retry_counter;
  if (exporter_) retry_counter = ProcessYornMetrics().qcu_link_training_retry_count;
  // Kept by the run's completion until the run has ended.
  auto trainer =
      std::make_shared<const QcuLinkTrainer>(*this, *logger_, std::move(retry_counter), timings_.qcu_link_training);
  trainer->StartEnableQcuLinkConnections(
      ctx, links, requests,
      Completion<void>([trainer, done = std::move(done)](Result<void> trained) { done(std::move(trained)); }));
}

}  // namespace qavo
