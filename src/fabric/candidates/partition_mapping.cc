#include "fabric/candidates/partition_mapping.h"

#include <utility>

#include "fabric/cluster/cluster.h"
#include "fabric/partition/partition.h"
#include "qavouser.pb.h"

namespace qavo::fabric {

int PartitionMapping::Size() const {
  std::size_t size = 0;
  for (const QcuLinkMappingSegment& segment : QcuLinkMappingSegments) size += segment.Qcus.size();
  return static_cast<int>(size);
}

Result<Partition> PartitionMapping::MapToCluster(const Cluster& cluster, ConfigType sync_type) const {
  const std::vector<QcuLinkDomain>& domains = cluster.QcuLinkDomains();
  const qavo::Platform platform = domains.empty() ? qavo::Platform::UNSUPPORTED : domains.front().Platform;
  Partition partition;
  partition.QcuLinkSegments.reserve(QcuLinkMappingSegments.size());
  for (const QcuLinkMappingSegment& mapped : QcuLinkMappingSegments) {
    QcuLinkSegment segment;
    segment.Routing = mapped.Routing;
    segment.NumKxds = 1;
    segment.NumReplicas = 1;
    segment.Qcus.reserve(mapped.Qcus.size());
    for (int position : mapped.Qcus) {
      Result<const QcuID*> qcu = cluster.GetQcu(mapped.QcuLinkDomain, position);
      if (!qcu) return Fail(qcu.error());
      segment.Qcus.push_back(**qcu);
    }
    segment.Platform = platform;
    segment.SyncType = sync_type;
    partition.QcuLinkSegments.push_back(std::move(segment));
  }
  partition.GatewayRouting = GatewayRouting;
  partition.NumKxds = 1;
  partition.NumReplicas = 1;
  partition.SyncType = sync_type;
  return partition;
}

Result<yorngrpc::PartitionSpec> PartitionMapping::ToPartitionSpec(const ClusterID& cluster_id,
                                                                  const AllocationID& allocation_id) const {
  if (QcuLinkMappingSegments.empty()) return Fail(Error("partition mapping has no qculink segments"));
  Result<yorngrpc::QcuLinkRoutingType> routing = ToProtoType(QcuLinkMappingSegments.front().Routing);
  if (!routing) return Fail(routing.error());
  Result<yorngrpc::GatewayRoutingType> gw_routing = ToProtoType(GatewayRouting);
  if (!gw_routing) return Fail(gw_routing.error());

  yorngrpc::PartitionSpec spec;
  spec.set_cluster_id(cluster_id.String());
  spec.set_allocation_id(allocation_id.String());
  spec.set_qculink_routing_type(*routing);
  spec.set_gw_routing_type(*gw_routing);
  spec.set_num_qculink_segments(static_cast<std::uint32_t>(QcuLinkMappingSegments.size()));
  spec.mutable_qcus()->Reserve(Size());
  for (std::size_t j = 0; j < QcuLinkMappingSegments.size(); ++j) {
    const QcuLinkMappingSegment& segment = QcuLinkMappingSegments[j];
    for (std::size_t k = 0; k < segment.Qcus.size(); ++k) {
      yorngrpc::PartitionQcu* qcu = spec.add_qcus();
      qcu->set_qculink_domain_topology_id(static_cast<std::uint32_t>(segment.QcuLinkDomain));
      qcu->set_qculink_domain_routing_id(static_cast<std::uint32_t>(j));
      qcu->set_topology_id(static_cast<std::uint32_t>(segment.Qcus[k]));
      qcu->set_routing_id(static_cast<std::uint32_t>(k));
    }
  }
  return spec;
}

}  // namespace qavo::fabric
