// PartitionClusterResolver resolves stored partition definitions against
// the stored clusters they name, as LookupPartitionCluster does, but reads
// the stored clusters once and makes each cluster's message once: resolving
// every stored partition at start-up costs one read of the store, not one
// read and one copy of the whole cluster per partition. What it has read is
// never refreshed, so it serves one pass during which the stored clusters
// do not change.
//
// Thread-safety: none; one resolver belongs to one thread.
#pragma once

#include <map>
#include <optional>

#include "base/error/error.h"
#include "fabric/cluster/agent_infos.h"
#include "fabric/partition/partition.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "qavoadmin.pb.h"
#include "storage/storage.h"

namespace qavo {

class PartitionClusterResolver {
 public:
  // `storage` must outlive the resolver; it is first read on the first
  // Resolve.
  explicit PartitionClusterResolver(Storage& storage) : storage_(storage) {}

  // `spec` resolved against its stored cluster with the agents'
  // self-descriptions; "cluster %q is unknown" when that is not stored.
  Result<fabric::Partition> Resolve(const yorngrpc::PartitionSpec& spec, const fabric::AgentInfos& infos);

 private:
  // The message of the stored cluster `id`, made on first use.
  Result<const yorngrpc::Cluster*> Cluster(const ClusterID& id);

  Storage& storage_;
  std::optional<ClusterStates> clusters_;            // the stored clusters, read on first use
  std::map<ClusterID, yorngrpc::Cluster> messages_;  // those asked for so far
};

}  // namespace qavo
