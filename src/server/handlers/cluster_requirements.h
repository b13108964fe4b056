// What makes a cluster from its requirements: the defaults a request
// leaves open, the checks of the agent list against the number of QCU-link
// domains, the check that every requested agent is connected and
// answering, and the cluster definition built from the agents'
// self-descriptions (the platform of the first agent, and the agents split
// in order into equal domains, each QCU numbered by its position in its
// domain).
//
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "fabric/cluster/agent_infos.h"
#include "model/agent_id.h"
#include "qavoadmin.pb.h"

namespace qavo {

// The most agents a QCU-link domain may hold (64 QCUs).
inline constexpr std::size_t kMaxAgentsPerQcuLinkDomain = 16;

// Fills what `requirements` leave open: one domain, a looped gateway
// topology, mesh domains.
void SetClusterRequirementsDefaults(yorngrpc::ClusterRequirements& requirements);

// The agent list against the number of domains, after the defaults: at
// least one agent, none twice, no more domains than agents, the agents
// divisible into the domains, at most 16 agents per domain; both
// topologies declared values. The first failed check is reported, of the
// invalid-argument kind.
Result<void> ValidateClusterRequirements(const yorngrpc::ClusterRequirements& requirements);

// Every agent of `agents`, in order, against the statuses of the connected
// agents: an agent without status is not connected (not found, at once);
// one that is down or reports an error is not reachable (all of those
// together, after the last agent).
Result<void> ValidateAgentStatus(const AgentIDs& agents, const std::map<AgentID, yorngrpc::AgentStatus>& statuses);

// The `ClusterSpec` of a cluster of the requested agents, split in order
// into the requested domains, from their self-descriptions `infos`; its
// platform is the family of the first agent's, which must be supported.
// Requirements that fail ValidateClusterRequirements fail as there.
Result<yorngrpc::ClusterSpec> ClusterSpecFromAgents(const yorngrpc::ClusterRequirements& requirements,
                                                    const fabric::AgentInfos& infos);

}  // namespace qavo
