// Queries of every registered agent and the single-agent commands.

#include "yorn/fabric_core.h"

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "base/async/completion.h"
#include "base/async/started_map.h"
#include "yorn.pb.h"
#include "yorn/calls/start_on_agent.h"
#include "yorn/calls/started_agent_replies.h"

namespace qavo {

// Asks the agents in the registry snapshot taken here, so one registered afterwards is not asked
// by this call. The returned object owns the calls: dropping it uncollected cancels them and waits
// for them to end.
template <typename Reply, typename Start>
StartedAgentReplies<Reply> FabricCore::StartAskingEveryAgent(const Context& ctx, Start start) {
  return StartedAgentReplies<Reply>(ctx, registry_.Snapshot(), std::move(start));
}

// Blocks until all the asked agents have answered or failed. An agent's error fills its own slot
// in the errors and cuts short neither the wait nor the other replies.
template <typename Reply, typename Start>
AgentReplies<Reply> FabricCore::AskEveryAgent(const Context& ctx, Start start) {
  return StartAskingEveryAgent<Reply>(ctx, std::move(start)).Collect();
}

AgentReplies<yorngrpc::QcuAttributesReply> FabricCore::GetAllQCUAttributes(const Context& ctx) {
  // Sends a default-constructed request; the overload below asks the same question with the
  // caller's own.
  return AskEveryAgent<yorngrpc::QcuAttributesReply>(
      ctx, [](Agent& agent, const Context& call_ctx, Completion<yorngrpc::QcuAttributesReply> done) {
        agent.AsyncGetQCUAttributes(call_ctx, {}, std::move(done));
      });
}

AgentReplies<yorngrpc::QcuAttributesReply> FabricCore::GetQCUAttributes(const Context& ctx,
                                                                        const yorngrpc::QcuAttributesRequest& request) {
  // Borrowing the request is sound because AskEveryAgent collects the answers before it returns,
  // so the caller's object outlives the calls that use it. A started form could not rely on that.
  return AskEveryAgent<yorngrpc::QcuAttributesReply>(
      ctx, [&request](Agent& agent, const Context& call_ctx, Completion<yorngrpc::QcuAttributesReply> done) {
        agent.AsyncGetQCUAttributes(call_ctx, request, std::move(done));
      });
}

AgentReplies<yorngrpc::QCUStatusReply> FabricCore::GetQCUStatus(const Context& ctx) {
  return AskEveryAgent<yorngrpc::QCUStatusReply>(
      ctx, [](Agent& agent, const Context& call_ctx, Completion<yorngrpc::QCUStatusReply> done) {
        agent.AsyncGetQCUStatus(call_ctx, std::move(done));
      });
}

AgentReplies<yorngrpc::GatewayStatusReply> FabricCore::GetGatewayStatus(const Context& ctx) {
  return AskEveryAgent<yorngrpc::GatewayStatusReply>(
      ctx, [](Agent& agent, const Context& call_ctx, Completion<yorngrpc::GatewayStatusReply> done) {
        agent.AsyncGetGatewayStatus(call_ctx, std::move(done));
      });
}

AgentReplies<yorngrpc::NetInterfaceStatusReply> FabricCore::GetNetInterfaceStatus(const Context& ctx) {
  // The blocking form is the started one collected at once, so the two cannot drift apart in what
  // they ask.
  return StartGetNetInterfaceStatus(ctx).Collect();
}

StartedAgentReplies<yorngrpc::NetInterfaceStatusReply> FabricCore::StartGetNetInterfaceStatus(const Context& ctx) {
  // The lambda captures nothing, which lets the replies outlive this function while calls are
  // still under way.
  return StartAskingEveryAgent<yorngrpc::NetInterfaceStatusReply>(
      ctx, [](Agent& agent, const Context& call_ctx, Completion<yorngrpc::NetInterfaceStatusReply> done) {
        agent.AsyncGetNetInterfaceStatus(call_ctx, std::move(done));
      });
}

AgentReplies<yorngrpc::PfcNetInterfaceStatusReply> FabricCore::GetPfcNetInterfaceStatus(const Context& ctx) {
  return StartGetPfcNetInterfaceStatus(ctx).Collect();
}

StartedAgentReplies<yorngrpc::PfcNetInterfaceStatusReply> FabricCore::StartGetPfcNetInterfaceStatus(
    const Context& ctx) {
  return StartAskingEveryAgent<yorngrpc::PfcNetInterfaceStatusReply>(
      ctx, [](Agent& agent, const Context& call_ctx, Completion<yorngrpc::PfcNetInterfaceStatusReply> done) {
        agent.AsyncGetPfcNetInterfaceStatus(call_ctx, std::move(done));
      });
}

// Durations and errors share positions. With three agents and the second failing, durations are
// {a, 0, c} and the errors hold a value at index 1 alone, so read the error before trusting a
// zero.
AgentPings FabricCore::Ping(const Context& ctx) {
  AgentReplies<std::chrono::nanoseconds> rounds = AskEveryAgent<std::chrono::nanoseconds>(
      ctx, [](Agent& agent, const Context& call_ctx, Completion<std::chrono::nanoseconds> done) {
        agent.AsyncPing(call_ctx, std::move(done));
      });
  AgentPings pings;
  pings.durations.reserve(rounds.replies.size());
  // A failed round still takes up a slot, as zero; skipping it would shift the later durations
  // away from their errors.
  for (const auto& round : rounds.replies) pings.durations.push_back(round.value_or(std::chrono::nanoseconds::zero()));
  pings.errors = std::move(rounds.errors);
  return pings;
}

// Unlike the other fan-outs, this one reports a single error for the whole question. Agents that
// failed or were cut off are left with an empty reply slot, and ids lists them all the same.
GroupedAgentReplies<yorngrpc::PortStatusReply> FabricCore::GetPortStatus(const Context& ctx,
                                                                         const yorngrpc::PortStatusRequest& request) {
  // One snapshot serves ids, slots and calls, so index i means the same agent in all three. It
  // also holds the agents while their calls run.
  const std::vector<AgentPtr> agents = registry_.Snapshot();
  GroupedAgentReplies<yorngrpc::PortStatusReply> replies;
  replies.ids.reserve(agents.size());
  for (const AgentPtr& agent : agents) replies.ids.push_back(agent->ID());
  // Sized before a call starts: completions may run on other threads and write by index, each into
  // its own slot, so the vector must not grow meanwhile.
  replies.replies.resize(agents.size());
  std::vector<std::size_t> positions(agents.size());
  // The fan-out runs over positions instead of agents so that a completion knows its slot; three
  // agents give {0, 1, 2}.
  std::iota(positions.begin(), positions.end(), 0);
  // The replies that came before a failure are kept.
  Result<void> asked =
      StartedAll<void>(ctx, positions, [&](const Context& call_ctx, std::size_t i, Completion<void> done) {
        // The completion borrows the local replies, so this depends on StartedAll not returning
        // while a call can still complete.
        agents[i]->AsyncGetPortStatus(call_ctx, request,
                                      [&replies, i, done = std::move(done)](Result<yorngrpc::PortStatusReply> reply) {
                                        if (!reply) return done(Fail(reply.error()));
                                        // Stored before done is called, because done may release
                                        // the waiting caller, which then reads the slot.
                                        replies.replies[i] = std::move(*reply);
                                        done({});
                                      });
      });
  if (!asked) replies.error = asked.error();
  return replies;
}

// An id that is not registered returns the lookup's error, and no request is sent.
Result<yorngrpc::QcuAttributesReply> FabricCore::GetAgentQCUAttributes(const Context& ctx, const AgentID& id,
                                                                       const yorngrpc::QcuAttributesRequest& request) {
  Result<AgentPtr> agent = GetAgentByID(id);
  if (!agent) return Fail(agent.error());
  return (*agent)->GetQCUAttributes(ctx, request);
}

void FabricCore::StartGetAgentQCUAttributes(const Context& ctx, const AgentID& id,
                                            const yorngrpc::QcuAttributesRequest& request,
                                            Completion<yorngrpc::QcuAttributesReply> done) {
  // The lambda borrows ctx and request, so StartOnAgent has to run it before returning. The
  // caller's completion goes in by move and comes back to the lambda as answered.
  StartOnAgent<yorngrpc::QcuAttributesReply>(*this, id, std::move(done),
                                             [&](Agent& agent, Completion<yorngrpc::QcuAttributesReply> answered) {
                                               agent.AsyncGetQCUAttributes(ctx, request, std::move(answered));
                                             });
}

Result<yorngrpc::SetQcuAttributesReply> FabricCore::SetAgentQCUAttributes(
    const Context& ctx, const AgentID& id, const yorngrpc::SetQcuAttributesRequest& request) {
  Result<AgentPtr> agent = GetAgentByID(id);
  if (!agent) return Fail(agent.error());
  return (*agent)->SetQCUAttributes(ctx, request);
}

// Await turns the started form's completion into a return value; the arguments can be borrowed
// because this frame stays until then.
Result<void> FabricCore::AttachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids) {
  return Await<void>([&](Completion<void> done) { StartAttachQcus(ctx, id, hw_ids, std::move(done)); });
}

void FabricCore::StartAttachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids,
                                 Completion<void> done) {
  yorngrpc::QcuAttachRequest request;
  // Copies the ids in the given order, duplicates included; an empty list makes a request without
  // ids.
  request.mutable_qcu_hw_ids()->Add(hw_ids.begin(), hw_ids.end());
  StartOnAgent<void>(*this, id, std::move(done), [&](Agent& agent, Completion<void> attached) {
    // The request is moved out, so the lambda is good for one call.
    agent.AsyncQcuAttach(ctx, std::move(request), std::move(attached));
  });
}

Result<void> FabricCore::DetachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids) {
  return Await<void>([&](Completion<void> done) { StartDetachQcus(ctx, id, hw_ids, std::move(done)); });
}

// Mirrors StartAttachQcus: the ids are copied into the message, and an unknown agent is reported
// through done.
void FabricCore::StartDetachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids,
                                 Completion<void> done) {
  yorngrpc::QcuDetachRequest request;
  request.mutable_qcu_hw_ids()->Add(hw_ids.begin(), hw_ids.end());
  StartOnAgent<void>(*this, id, std::move(done), [&](Agent& agent, Completion<void> detached) {
    agent.AsyncQcuDetach(ctx, std::move(request), std::move(detached));
  });
}

}  // namespace qavo
