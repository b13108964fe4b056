/*
 * Asks many agents for their descriptions at once: the constructor starts the calls, each
 * completion fills its own slot, and Collect waits for them all.
 */
#include "yorn/agent_infos_fetch.h"

#include <utility>

#include "yorn/start_on_agent.h"

namespace qavo {

AgentInfosFetch::AgentInfosFetch(const Context& ctx, const Yorn& yorn, const std::vector<AgentID>& ids)
    : ctx_(ctx.WithCancel()), outcomes_(ids.size()) {
  // Counted in full first, so early completions cannot bring the count to zero before the rest
  // start.
  ended_.Add(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    StartOnAgent(yorn, ids[i], Completion<yorngrpc::InfoReply>([this, i](Result<yorngrpc::InfoReply> outcome) {
                   outcomes_[i].emplace(std::move(outcome));
                   ended_.Done();
                 }),
                 [this](Agent& agent, Completion<yorngrpc::InfoReply> asked) {
                   agent.AsyncGetInfo(ctx_, std::move(asked));
                 });
  }
}

AgentInfosFetch::~AgentInfosFetch() {
  if (collected_) return;
  // Completions write through `this`, so an uncollected fetch cancels its calls and still waits
  // for them to end.
  ctx_.Cancel();
  ended_.Wait();
}

std::vector<Result<yorngrpc::InfoReply>> AgentInfosFetch::Collect() {
  ended_.Wait();
  collected_ = true;
  std::vector<Result<yorngrpc::InfoReply>> infos;
  infos.reserve(outcomes_.size());
  // After the wait every slot holds a reply or an error, so the dereference is valid.
  for (std::optional<Result<yorngrpc::InfoReply>>& outcome : outcomes_) infos.push_back(std::move(*outcome));
  return infos;
}

std::vector<Result<yorngrpc::InfoReply>> FetchAgentInfos(const Context& ctx, const Yorn& yorn,
                                                         const std::vector<AgentID>& ids) {
  return AgentInfosFetch(ctx, yorn, ids).Collect();
}

}  // namespace qavo
