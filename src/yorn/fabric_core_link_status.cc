// The link statuses of QCU-link ends, as their agents report them, and the
// training that judges links by them.

#include "yorn/fabric_core.h"

#include <mutex>
#include <utility>

#include "base/task_group.h"
#include "yorn/qcu_status_lookup.h"
#include "yorn/yorn_metrics.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

// Stores every link status of `qcu` under its end's key.
void StoreLinkStatuses(const AgentID& agent, const yorngrpc::QCUStatus& qcu, fabric::PortLinkStatuses& statuses) {
  for (const yorngrpc::QCUStatus::QCULinkStatus& link : qcu.links()) {
    // A later report of the same end replaces the earlier one, so storing a QCU twice is harmless.
    statuses.insert_or_assign(fabric::QcuLinkPortHash(agent, qcu.qcu_hw_id(), link.id()), link);
  }
}

}  // namespace

// Asks the agents of both ends of each link, starting the queries before it waits for them. Each
// end is a query of its own: 3 links make 6, even between the same two agents. A failure goes into
// the result's error, beside the statuses that did arrive.
PortLinkStatusResult FabricCore::GetQcuPortLinkStatuses(const Context& ctx,
                                                        const std::vector<fabric::QcuLinkConnection>& links) {
  std::mutex statuses_mu;
  PortLinkStatusResult result;  // statuses guarded by statuses_mu until Wait
  TaskGroup group(ctx);
  for (const fabric::QcuLinkConnection& link : links) {
    for (const fabric::QcuLinkPort* port : {&link.X, &link.Y}) {
      // Tracked before the lookup, so that an unknown agent is reported through the group like a
      // failed call. Each path must use `done`, or Wait would not end.
      Completion<void> done = group.Track();
      AgentID agent_id = port->AgentID();
      Result<AgentPtr> agent = GetAgentByID(agent_id);
      if (!agent) {
        done(Fail(agent.error()));
        continue;
      }
      // The reference is taken first because the pointer is moved into the callback, which keeps
      // the agent alive until its answer is in.
      Agent& asked = **agent;
      asked.AsyncGetQCUStatus(group.context(),
                              [&, agent = std::move(*agent), agent_id = std::move(agent_id), hw_id = port->QcuHwID,
                               done = std::move(done)](Result<yorngrpc::QCUStatusReply> reply) {
                                if (!reply) return done(Fail(reply.error()));
                                // A QCU that the reply does not list is no error; its ends are
                                // just absent from the statuses.
                                if (const yorngrpc::QCUStatus* qcu = FindQcuStatus(*reply, hw_id)) {
                                  std::lock_guard lock(statuses_mu);
                                  StoreLinkStatuses(agent_id, *qcu, result.statuses);
                                }
                                done({});
                              });
    }
  }
  // Wait comes before any read of the result: until then callbacks may still write to it and use
  // the mutex, both of them locals of this method.
  if (Result<void> done = group.Wait(); !done) result.error = done.error();
  return result;
}

// Asks one agent after the other and, unlike GetQcuPortLinkStatuses, gives up all statuses at the
// first error. For QCUs 0 and 1 of agent A and QCU 0 of agent B it sends two queries.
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
  std::shared_ptr<metrics::CounterVec> retry_counter;
  // Without an exporter the counter stays null, and the trainer is built without one.
  if (exporter_) retry_counter = ProcessYornMetrics().qcu_link_training_retry_count;
  return QcuLinkTrainer(*this, *logger_, std::move(retry_counter), timings_.qcu_link_training)
      .EnableQcuLinkConnections(ctx, links, requests);
}

}  // namespace qavo
