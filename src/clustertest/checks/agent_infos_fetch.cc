/*
 * Looks up the given ids in order, then hands the results to StartedAgentCalls with the function
 * that starts one description call. Holding an AgentInfosFetch lets the caller collect later;
 * FetchAgentInfos collects on the spot.
 */
#include "clustertest/checks/agent_infos_fetch.h"

#include <utility>

#include "agent/agent.h"
#include "base/async/completion.h"

namespace qavo {
namespace {

// A failed lookup keeps its slot as an error, so for ids {a, ghost, b} slot 1 holds ghost's error
// and b stays at 2.
std::vector<Result<AgentPtr>> LookUpAgents(const Yorn& yorn, const std::vector<AgentID>& ids) {
  std::vector<Result<AgentPtr>> agents;
  agents.reserve(ids.size());
  for (const AgentID& id : ids) agents.push_back(yorn.GetAgentByID(id));
  return agents;
}

}  // namespace

AgentInfosFetch::AgentInfosFetch(const Context& ctx, const Yorn& yorn, const std::vector<AgentID>& ids)
    : StartedAgentCalls(ctx, LookUpAgents(yorn, ids),
                        [](Agent& agent, const Context& call_ctx, Completion<yorngrpc::InfoReply> done) {
                          agent.AsyncGetInfo(call_ctx, std::move(done));
                        }) {}

std::vector<Result<yorngrpc::InfoReply>> FetchAgentInfos(const Context& ctx, const Yorn& yorn,
                                                         const std::vector<AgentID>& ids) {
  return AgentInfosFetch(ctx, yorn, ids).Collect();
}

Error FailedToGetInfo(const AgentID& id) { return Error("agent " + id.String() + ": failed to get info"); }

}  // namespace qavo
