// Queries of every registered agent and the single-agent commands.

#include "yorn/fabric_core.h"

#include <utility>

#include "base/parallel_map.h"
#include "base/task_group.h"
#include "yorn.pb.h"

namespace qavo {

// Puts questions to the registered agents and commands to a single one. The fan-outs take a
// snapshot of the registry and call each agent in it, mostly through AskEveryAgent, which is given
// the agent method to call; agents added or removed meanwhile do not change the list being asked.
// Its answers are parallel lists in the snapshot's order. GetPortStatus runs its own task group
// instead, as it reports one error for the whole group. The single-agent methods look the agent up
// by id and return the lookup's error without making a call.
template <typename Reply, typename Call>
AgentReplies<Reply> FabricCore::AskEveryAgent(const Context& ctx, Call call) {
  const std::vector<AgentPtr> agents = registry_.Snapshot();
  AgentReplies<Reply> replies;
  replies.ids.reserve(agents.size());
  // The ids are read once, before the calls, so ids[i] goes with the i-th outcome even if the
  // agent is renamed while it is being asked.
  for (const AgentPtr& agent : agents) replies.ids.push_back(agent->ID());
  // One `call` object is shared by the calls that run side by side, so it must not change state of
  // its own.
  auto outcomes = ParallelMap(ctx, agents, [&call](const Context& call_ctx, const AgentPtr& agent) -> Result<Reply> {
    return call(*agent, call_ctx);
  });
  replies.replies.reserve(outcomes.size());
  replies.errors.reserve(outcomes.size());
  // Each outcome adds one entry to both lists, which keeps the indexes aligned. If the second of
  // three agents fails, the replies are r0, empty, r2 and the errors are none, e1, none.
  for (Result<Reply>& outcome : outcomes) {
    if (outcome) {
      replies.replies.emplace_back(std::move(*outcome));
      replies.errors.emplace_back();
    } else {
      replies.replies.emplace_back();
      replies.errors.emplace_back(std::move(outcome.error()));
    }
  }
  return replies;
}

AgentReplies<yorngrpc::QcuAttributesReply> FabricCore::GetAllQCUAttributes(const Context& ctx) {
  // The braces pass a default request, one with no field set.
  return AskEveryAgent<yorngrpc::QcuAttributesReply>(
      ctx, [](Agent& agent, const Context& call_ctx) { return agent.GetQCUAttributes(call_ctx, {}); });
}

AgentReplies<yorngrpc::QcuAttributesReply> FabricCore::GetQCUAttributes(const Context& ctx,
                                                                        const yorngrpc::QcuAttributesRequest& request) {
  // Capturing the request by reference is enough, as AskEveryAgent returns after the calls have
  // ended.
  return AskEveryAgent<yorngrpc::QcuAttributesReply>(
      ctx, [&request](Agent& agent, const Context& call_ctx) { return agent.GetQCUAttributes(call_ctx, request); });
}

AgentReplies<yorngrpc::QCUStatusReply> FabricCore::GetQCUStatus(const Context& ctx) {
  return AskEveryAgent<yorngrpc::QCUStatusReply>(
      ctx, [](Agent& agent, const Context& call_ctx) { return agent.GetQCUStatus(call_ctx); });
}

AgentReplies<yorngrpc::GatewayStatusReply> FabricCore::GetGatewayStatus(const Context& ctx) {
  return AskEveryAgent<yorngrpc::GatewayStatusReply>(
      ctx, [](Agent& agent, const Context& call_ctx) { return agent.GetGatewayStatus(call_ctx); });
}

AgentReplies<yorngrpc::NetInterfaceStatusReply> FabricCore::GetNetInterfaceStatus(const Context& ctx) {
  return AskEveryAgent<yorngrpc::NetInterfaceStatusReply>(
      ctx, [](Agent& agent, const Context& call_ctx) { return agent.GetNetInterfaceStatus(call_ctx); });
}

AgentReplies<yorngrpc::PfcNetInterfaceStatusReply> FabricCore::GetPfcNetInterfaceStatus(const Context& ctx) {
  return AskEveryAgent<yorngrpc::PfcNetInterfaceStatusReply>(
      ctx, [](Agent& agent, const Context& call_ctx) { return agent.GetPfcNetInterfaceStatus(call_ctx); });
}

AgentPings FabricCore::Ping(const Context& ctx) {
  AgentReplies<std::chrono::nanoseconds> rounds = AskEveryAgent<std::chrono::nanoseconds>(
      ctx, [](Agent& agent, const Context& call_ctx) { return agent.Ping(call_ctx); });
  AgentPings pings;
  pings.durations.reserve(rounds.replies.size());
  // A failed ping is listed with a duration of zero to keep its place. Read the error at the same
  // index first: zero alone does not tell a failure from a measured time.
  for (const auto& round : rounds.replies) pings.durations.push_back(round.value_or(std::chrono::nanoseconds::zero()));
  pings.errors = std::move(rounds.errors);
  return pings;
}

// Keeps one error for all agents. An agent that failed leaves a default reply at its index, and
// the replies of the others are returned beside the error.
GroupedAgentReplies<yorngrpc::PortStatusReply> FabricCore::GetPortStatus(const Context& ctx,
                                                                         const yorngrpc::PortStatusRequest& request) {
  const std::vector<AgentPtr> agents = registry_.Snapshot();
  GroupedAgentReplies<yorngrpc::PortStatusReply> replies;
  replies.ids.reserve(agents.size());
  for (const AgentPtr& agent : agents) replies.ids.push_back(agent->ID());
  // Sized before the tasks start: each task then writes just its own element, so the list needs no
  // lock and does not move in memory under them.
  replies.replies.resize(agents.size());
  TaskGroup group(ctx);
  for (std::size_t i = 0; i < agents.size(); ++i) {
    // The index is captured by value because the loop goes on counting while the task runs; the
    // rest is by reference and lives until Wait has returned.
    group.Go([&, i](const Context& call_ctx) -> Result<void> {
      Result<yorngrpc::PortStatusReply> reply = agents[i]->GetPortStatus(call_ctx, request);
      if (!reply) return Fail(reply.error());
      replies.replies[i] = std::move(*reply);
      return {};
    });
  }
  // Must stay ahead of the return, since running tasks write into `replies`.
  if (Result<void> done = group.Wait(); !done) replies.error = done.error();
  return replies;
}

Result<yorngrpc::QcuAttributesReply> FabricCore::GetAgentQCUAttributes(const Context& ctx, const AgentID& id,
                                                                       const yorngrpc::QcuAttributesRequest& request) {
  Result<AgentPtr> agent = GetAgentByID(id);
  if (!agent) return Fail(agent.error());
  return (*agent)->GetQCUAttributes(ctx, request);
}

// Writes to the one agent named by `id`; unlike the reading of attributes, setting them has no
// fan-out here.
Result<yorngrpc::SetQcuAttributesReply> FabricCore::SetAgentQCUAttributes(
    const Context& ctx, const AgentID& id, const yorngrpc::SetQcuAttributesRequest& request) {
  Result<AgentPtr> agent = GetAgentByID(id);
  if (!agent) return Fail(agent.error());
  return (*agent)->SetQCUAttributes(ctx, request);
}

Result<void> FabricCore::AttachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids) {
  Result<AgentPtr> agent = GetAgentByID(id);
  if (!agent) return Fail(agent.error());
  yorngrpc::QcuAttachRequest request;
  // The ids are sent as given, in their order and with any duplicates. An empty list still makes
  // the call, with no ids in the request.
  request.mutable_qcu_hw_ids()->Add(hw_ids.begin(), hw_ids.end());
  return (*agent)->QcuAttach(ctx, request);
}

// Counterpart of AttachQcus. It keeps no record of what was attached, so the caller has to name
// the QCUs to detach.
Result<void> FabricCore::DetachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids) {
  Result<AgentPtr> agent = GetAgentByID(id);
  if (!agent) return Fail(agent.error());
  yorngrpc::QcuDetachRequest request;
  request.mutable_qcu_hw_ids()->Add(hw_ids.begin(), hw_ids.end());
  return (*agent)->QcuDetach(ctx, request);
}

}  // namespace qavo
