// The stored entities that placement starts from: the fabric form of a
// stored partition definition, resolved against its stored cluster, and
// a stored allocation by identifier.
//
// Thread-safety: stateless functions over the store, which may be called
// from any thread.
#pragma once

#include <utility>
#include <vector>

#include "base/error/error.h"
#include "fabric/cluster/agent_infos.h"
#include "fabric/partition/partition.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "storage/storage.h"

namespace yorngrpc {
class Cluster;
}  // namespace yorngrpc

namespace qavo {

// The stored clusters in identifier order: placement examines them so.
std::vector<std::pair<ClusterID, ClusterState>> SortedClusters(ClusterStates clusters);

// The cluster message of a stored cluster.
yorngrpc::Cluster ClusterMessage(const ClusterID& id, const ClusterState& state);

// Resolves `spec` against the stored cluster it names, with the agents'
// self-descriptions; "cluster %q is unknown" when that is not stored.
Result<fabric::Partition> LookupPartitionCluster(const yorngrpc::PartitionSpec& spec, Storage& storage,
                                                 const fabric::AgentInfos& infos);

// The stored allocation `id`; "allocation %q is unknown" when it is not
// stored, and at once, without reading the store, for an empty id.
Result<AllocationState> LookupAllocation(Storage& storage, const AllocationID& id);

}  // namespace qavo
