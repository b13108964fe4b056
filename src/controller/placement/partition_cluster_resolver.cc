/*
 * Resolves definitions through two caches, the stored clusters and the messages made from them.
 * Resolve gets the message from Cluster, which fills each cache on first need.
 */
#include "controller/placement/partition_cluster_resolver.h"

#include <utility>

#include "controller/placement/placement_lookups.h"
#include "fabric/partition/resolve_partition.h"
#include "model/error_builders.h"

namespace qavo {

Result<const yorngrpc::Cluster*> PartitionClusterResolver::Cluster(const ClusterID& id) {
  if (const auto made = messages_.find(id); made != messages_.end()) return &made->second;
  if (!clusters_) {
    // A failed read leaves clusters_ empty, so the next call for a cluster without a message reads
    // the store again.
    Result<ClusterStates> clusters = storage_.ListClusters();
    if (!clusters) return Fail(clusters.error());
    clusters_ = std::move(*clusters);
  }
  const auto stored = clusters_->find(id);
  if (stored == clusters_->end()) return Fail(ErrClusterNotFound(id));
  // Map nodes do not move on insertion, so pointers returned earlier stay valid as further
  // messages are added.
  return &messages_.emplace(id, ClusterMessage(id, stored->second)).first->second;
}

Result<fabric::Partition> PartitionClusterResolver::Resolve(const yorngrpc::PartitionSpec& spec,
                                                            const fabric::AgentInfos& infos) {
  const Result<const yorngrpc::Cluster*> cluster = Cluster(ClusterID(spec.cluster_id()));
  if (!cluster) return Fail(cluster.error());
  return fabric::ResolvePartition(**cluster, spec, infos);
}

}  // namespace qavo
