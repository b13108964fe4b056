// The diagnostics handlers for stopping a partition's traffic, single QCUs,
// the agents' live status and their OSFP cabling. They add nothing to what
// the agents report: they call the fabric core and copy its answers into
// the replies.
//
// The status listings never fail: an agent that cannot be asked is listed
// with its error text and no status. The port-data dumps fail as a whole
// when one agent fails.
#include "server/handlers/diag_handlers.h"

#include <string>
#include <utility>

#include "base/error/status_error.h"
#include "discovery/cabling_dot.h"
#include "qavodiag.pb.h"
#include "server/handlers/stored_lookups.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

// One entry per agent of `answers`, in their order: the agent's id, its
// error text or its reply, which `reply_of` picks out of the entry.
template <typename Reply, typename Entries, typename ReplyOf>
void ListAgentAnswers(AgentReplies<Reply>& answers, Entries& entries, ReplyOf reply_of) {
  for (std::size_t i = 0; i < answers.ids.size(); ++i) {
    auto& entry = *entries.Add();
    entry.set_agent_id(answers.ids[i].String());
    if (answers.errors[i]) entry.set_error(StatusErrorText(*answers.errors[i]));
    if (answers.replies[i]) *reply_of(entry) = std::move(*answers.replies[i]);
  }
}

yorngrpc::PortStatusRequest PortStatusQuery(yorngrpc::PortStatusRequestType type) {
  yorngrpc::PortStatusRequest request;
  request.set_request_type(type);
  return request;
}

}  // namespace

DiagHandlers::DiagHandlers(Storage& storage, Yorn& yorn, TrafficRunTimings traffic_timings, LoggerPtr log)
    : storage_(storage), yorn_(yorn), traffic_timings_(traffic_timings), log_(std::move(log)) {}

Result<yorngrpc::DiagStopTrafficReply> DiagHandlers::StopTraffic(const Context& ctx,
                                                                 const yorngrpc::DiagStopTrafficRequest& request) {
  const Result<fabric::Partition> partition =
      LookupPartition(storage_, yorn_, {AllocationID(request.allocation_id()), PartitionID(request.partition_id())});
  if (!partition) return Fail(partition.error());
  if (auto stopped = yorn_.StopTraffic(ctx, *partition); !stopped) return Fail(stopped.error());
  return yorngrpc::DiagStopTrafficReply();
}

Result<yorngrpc::DiagAttachQcuReply> DiagHandlers::AttachQcu(const Context& ctx,
                                                             const yorngrpc::DiagAttachQcuRequest& request) {
  if (auto attached = yorn_.AttachQcus(ctx, AgentID(request.qcu().agent_id()), {request.qcu().qcu_hw_id()});
      !attached) {
    return Fail(attached.error());
  }
  return yorngrpc::DiagAttachQcuReply();
}

Result<yorngrpc::DiagDetachQcuReply> DiagHandlers::DetachQcu(const Context& ctx,
                                                             const yorngrpc::DiagDetachQcuRequest& request) {
  if (auto detached = yorn_.DetachQcus(ctx, AgentID(request.qcu().agent_id()), {request.qcu().qcu_hw_id()});
      !detached) {
    return Fail(detached.error());
  }
  return yorngrpc::DiagDetachQcuReply();
}

Result<yorngrpc::DiagGetQcuStatusReply> DiagHandlers::GetQcuStatus(const Context& ctx,
                                                                   const yorngrpc::DiagGetQcuStatusRequest&) {
  auto answers = yorn_.GetQCUStatus(ctx);
  yorngrpc::DiagGetQcuStatusReply reply;
  ListAgentAnswers(answers, *reply.mutable_agents(), [](auto& entry) { return entry.mutable_qcu_status(); });
  return reply;
}

Result<yorngrpc::DiagGetGatewayStatusReply> DiagHandlers::GetGatewayStatus(
    const Context& ctx, const yorngrpc::DiagGetGatewayStatusRequest&) {
  auto answers = yorn_.GetGatewayStatus(ctx);
  yorngrpc::DiagGetGatewayStatusReply reply;
  ListAgentAnswers(answers, *reply.mutable_agents(), [](auto& entry) { return entry.mutable_gateway_status(); });
  return reply;
}

Result<yorngrpc::DiagGetNetInterfaceStatusReply> DiagHandlers::GetNetInterfaceStatus(
    const Context& ctx, const yorngrpc::DiagGetNetInterfaceStatusRequest&) {
  auto answers = yorn_.GetNetInterfaceStatus(ctx);
  yorngrpc::DiagGetNetInterfaceStatusReply reply;
  ListAgentAnswers(answers, *reply.mutable_agents(), [](auto& entry) { return entry.mutable_network_status(); });
  return reply;
}

Result<yorngrpc::DiagGetAgentsOSFPGraphReply> DiagHandlers::GetAgentsOSFPGraph(
    const Context& ctx, const yorngrpc::DiagGetAgentsOSFPGraphRequest&) {
  Result<std::string> dot = discovery::GetOSFPAgentsGraphAsDOT(ctx, yorn_);
  if (!dot) return Fail(dot.error());
  yorngrpc::DiagGetAgentsOSFPGraphReply reply;
  reply.set_dot_file(std::move(*dot));
  return reply;
}

Result<yorngrpc::DiagGetAgentsOSFPDataReply> DiagHandlers::GetAgentsOSFPData(
    const Context& ctx, const yorngrpc::DiagGetAgentsOSFPDataRequest&) {
  auto answers = yorn_.GetPortStatus(ctx, PortStatusQuery(yorngrpc::PORTS_BY_FILES));
  if (answers.error) return Fail(*answers.error);
  yorngrpc::DiagGetAgentsOSFPDataReply reply;
  for (std::size_t i = 0; i < answers.ids.size(); ++i) {
    yorngrpc::DiagGetAgentsOSFPDataReply::Agent& agent = *reply.add_agents();
    agent.set_agent_id(answers.ids[i].String());
    if (answers.replies[i]) *agent.mutable_ports() = std::move(*answers.replies[i]->mutable_ports());
  }
  return reply;
}

Result<yorngrpc::DiagGetAgentsOSFPJSONReply> DiagHandlers::GetAgentsOSFPJSON(
    const Context& ctx, const yorngrpc::DiagGetAgentsOSFPJSONRequest&) {
  auto answers = yorn_.GetPortStatus(ctx, PortStatusQuery(yorngrpc::PORTS_BY_JSON));
  if (answers.error) return Fail(*answers.error);
  yorngrpc::DiagGetAgentsOSFPJSONReply reply;
  for (std::size_t i = 0; i < answers.ids.size(); ++i) {
    // The whole machine's cable data is the first port status; an agent
    // that sent none has no document to list.
    if (!answers.replies[i] || answers.replies[i]->ports().empty()) continue;
    (*reply.mutable_agents())[answers.ids[i].String()] = answers.replies[i]->ports(0).cable_data();
  }
  return reply;
}

}  // namespace qavo
