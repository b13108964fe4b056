// ConvertToYornCluster builds the fabric model of a stored cluster from its
// definition and the agents' self-descriptions: the gateway topology
// (an undefined stored topology reads as looped, so the result is never
// LINE), the cluster's platform, and each domain's QCUs laid out by their
// topology ids, each with details of its agent made from the agent's reply
// (its own platform and attributes, its own lock).
//
// Each domain's topology ids must be exactly 0..n-1 for its n entries;
// anything else is refused. The conversion stops at the first failure.
//
// Thread-safety: pure function.
#pragma once

#include "base/error/error.h"
#include "fabric/cluster/agent_infos.h"
#include "fabric/cluster/cluster.h"

namespace yorngrpc {
class Cluster;
}  // namespace yorngrpc

namespace qavo::fabric {

Result<Cluster> ConvertToYornCluster(const yorngrpc::Cluster& cluster, const AgentInfos& infos);

}  // namespace qavo::fabric
