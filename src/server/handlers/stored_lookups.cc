/*
 * Reads records from the store by identifier and turns a stored partition into its fabric form,
 * handing each store error back as it came. LookupPartition joins the two partition steps: it
 * fetches the record first, so a missing partition fails before the agents are inspected, and then
 * resolves it with the inspection's answers.
 */
#include "server/handlers/stored_lookups.h"

#include <utility>

#include "controller/placement/placement_lookups.h"
#include "model/error_builders.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo {

Result<yorngrpc::Cluster> LookupCluster(Storage& storage, const ClusterID& id) {
  Result<ClusterStates> clusters = storage.ListClusters();
  if (!clusters) return Fail(clusters.error());
  const auto cluster = clusters->find(id);
  if (cluster == clusters->end()) return Fail(ErrClusterNotFound(id));
  return ClusterMessage(id, cluster->second);
}

Result<PartitionState> StoredPartition(Storage& storage, const AllocationPartitionID& id) {
  Result<AllocatedPartitionStates> stored = storage.ListPartitions(id.allocation_id);
  if (!stored) return Fail(stored.error());
  const auto found = stored->find(id);
  if (found == stored->end()) return Fail(ErrPartitionNotFound(id.partition_id));
  // Moves the record out of the local map, which ends here anyway; `stored` is not const for this
  // reason.
  return std::move(found->second);
}

Result<fabric::Partition> ResolveStoredPartition(Storage& storage, Yorn& yorn, const PartitionState& stored) {
  const AgentInspection inspection = yorn.InspectAgents(Context::Background());
  // The default instance is a static object, so the reference stays valid whichever side is
  // chosen.
  const yorngrpc::PartitionSpec& spec = stored.spec ? *stored.spec : yorngrpc::PartitionSpec::default_instance();
  return LookupPartitionCluster(spec, storage, inspection.infos);
}

Result<fabric::Partition> LookupPartition(Storage& storage, Yorn& yorn, const AllocationPartitionID& id) {
  const Result<PartitionState> stored = StoredPartition(storage, id);
  if (!stored) return Fail(stored.error());
  return ResolveStoredPartition(storage, yorn, *stored);
}

}  // namespace qavo
