// The stored records that the handlers of several areas look up by
// identifier, in the form the handlers work with. None checks the caller.
//
// Thread-safety: as the store's and the fabric core's operations; the
// handlers call them under the service lock.
#pragma once

#include "base/error/error.h"
#include "fabric/partition/partition.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "storage/storage.h"
#include "yorn/yorn.h"

namespace yorngrpc {
class Cluster;
}  // namespace yorngrpc

namespace qavo {

// The stored cluster `id` as a message; not found when it is not stored.
Result<yorngrpc::Cluster> LookupCluster(Storage& storage, const ClusterID& id);

// The stored record of partition `id`; not found when its allocation holds
// none of that identifier.
Result<PartitionState> StoredPartition(Storage& storage, const AllocationPartitionID& id);

// The fabric form of a stored partition within its stored cluster. The
// agents are asked without the call's deadline: the inspection keeps a
// limit of its own. A record without definition names no cluster.
Result<fabric::Partition> ResolveStoredPartition(Storage& storage, Yorn& yorn, const PartitionState& stored);

// The fabric form of the stored partition `id`, resolved against its
// cluster with the agents' self-descriptions.
Result<fabric::Partition> LookupPartition(Storage& storage, Yorn& yorn, const AllocationPartitionID& id);

}  // namespace qavo
