// The descriptions of many agents, asked of them all at once: the cabling
// and PFC tests, which ask every machine of the cluster, read them this
// way, so that a cluster of hundreds of machines costs one round trip, not
// one per machine. The questions go out as the fetch is made and the
// answers are collected later, so a test can read other replies meanwhile.
// The sync and versions tests, which end at the first machine that fails
// or is fake, read one machine after the other instead
// (agent_infos_in_turn.h).
//
// Thread-safety: one owner; the answers may arrive on any thread.
#pragma once

#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "model/agent_id.h"
#include "yorn.pb.h"
#include "yorn/calls/started_agent_replies.h"
#include "yorn/yorn.h"

namespace qavo {

// Collect() waits for every answer: each agent's description, or the error
// of its lookup or its call, in the order of the ids asked. A fetch whose
// answers were not collected cancels the calls still under way and waits
// for them to end.
class AgentInfosFetch : public StartedAgentCalls<yorngrpc::InfoReply> {
 public:
  // Asks every agent of `ids` (looked up in `yorn` now) for its description.
  AgentInfosFetch(const Context& ctx, const Yorn& yorn, const std::vector<AgentID>& ids);
};

// The same, waited for at once.
std::vector<Result<yorngrpc::InfoReply>> FetchAgentInfos(const Context& ctx, const Yorn& yorn,
                                                         const std::vector<AgentID>& ids);

// What a cluster test reports when the description of `id` could not be
// read, whatever the cause.
Error FailedToGetInfo(const AgentID& id);

}  // namespace qavo
