// The descriptions of many agents, asked of them all at once: the cluster
// tests that judge every machine by its description read them this way, so
// that a cluster of hundreds of machines costs one round trip, not one per
// machine.
//
// Thread-safety: as the registry lookup and the agents' operations; no
// state of its own.
#pragma once

#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/agent_id.h"
#include "yorn.pb.h"
#include "yorn/yorn.h"

namespace qavo {

// Each agent's description, or the error of its lookup or its call, in the
// order of `ids`.
std::vector<Result<yorngrpc::InfoReply>> FetchAgentInfos(const Context& ctx, const Yorn& yorn,
                                                         const std::vector<AgentID>& ids);

}  // namespace qavo
