// PartitionMapping is a candidate partition in cluster indices only: for
// each segment, in partition order, the index of its QCU-link domain, its
// QCU-link routing and the positions of its QCUs inside that domain (a
// position's index in the list becomes the QCU's routing id); and the
// gateway routing that joins the segments.
//
// A mapping belongs to the cluster whose listing made it. Turned into a
// fabric Partition (MapToCluster) or a stored definition
// (ToPartitionSpec), a mapping that names a domain or position the cluster
// lacks is refused with an error rather than used as an index.
//
// Thread-safety: a plain value; concurrent reads are safe.
#pragma once

#include <vector>

#include "base/error/error.h"
#include "fabric/cluster/routing.h"
#include "fabric/sync/config_type.h"
#include "model/identifiers.h"

namespace yorngrpc {
class PartitionSpec;
}  // namespace yorngrpc

namespace qavo::fabric {

class Cluster;
struct Partition;

struct QcuLinkMappingSegment {
  int qcu_link_domain = 0;  // the domain's index in the cluster
  QcuLinkDomainRouting routing = QcuLinkDomainRouting::DNC;
  std::vector<int> qcus;  // positions inside the domain (topology ids)

  friend bool operator==(const QcuLinkMappingSegment&, const QcuLinkMappingSegment&) = default;
};

struct PartitionMapping {
  std::vector<QcuLinkMappingSegment> qcu_link_mapping_segments;
  fabric::GatewayRouting gateway_routing = fabric::GatewayRouting::DGWR;

  // The number of QCUs over all segments.
  int Size() const;

  // The partition of the cluster's QCUs at the mapping's positions: one
  // segment per mapping segment with one KXD and one replica, not
  // reconfigurable, the platform of the cluster's first domain and
  // `sync_type`; the partition has one KXD and one replica whatever its
  // segment count. The QCUs keep the cluster's domain index.
  Result<Partition> MapToCluster(const Cluster& cluster, ConfigType sync_type) const;

  // The stored definition of the candidate: cluster and allocation, both
  // routings, the segment count and, segment after segment, each QCU's
  // domain index, segment index, position and routing id. Sync type, KXDs,
  // replicas and the reconfigurable flag are left for placement to fill.
  Result<yorngrpc::PartitionSpec> ToPartitionSpec(const ClusterID& cluster_id, const AllocationID& allocation_id) const;

  friend bool operator==(const PartitionMapping&, const PartitionMapping&) = default;
};

}  // namespace qavo::fabric
