/*
 * Finds one cluster by listing all stored ones and converts its record to a message; a failed
 * listing is passed on as it is.
 */
#include "server/stored_lookups.h"

#include "controller/placement_lookups.h"
#include "model/error_builders.h"
#include "qavoadmin.pb.h"

namespace qavo {

Result<yorngrpc::Cluster> LookupCluster(Storage& storage, const ClusterID& id) {
  Result<ClusterStates> clusters = storage.ListClusters();
  if (!clusters) return Fail(clusters.error());
  const auto cluster = clusters->find(id);
  if (cluster == clusters->end()) return Fail(ErrClusterNotFound(id));
  return ClusterMessage(id, cluster->second);
}

}  // namespace qavo
