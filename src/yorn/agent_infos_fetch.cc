#include "yorn/agent_infos_fetch.h"

#include <utility>

#include "base/started_map.h"
#include "yorn/start_on_agent.h"

namespace qavo {

std::vector<Result<yorngrpc::InfoReply>> FetchAgentInfos(const Context& ctx, const Yorn& yorn,
                                                         const std::vector<AgentID>& ids) {
  return StartedMap<yorngrpc::InfoReply>(ids, [&](const AgentID& id, Completion<yorngrpc::InfoReply> done) {
    StartOnAgent(yorn, id, std::move(done),
                 [&ctx](Agent& agent, Completion<yorngrpc::InfoReply> asked) { agent.AsyncGetInfo(ctx, std::move(asked)); });
  });
}

}  // namespace qavo
