/*
 * Turns a candidate held as plain indices into a Partition of real QCU ids or into a protobuf
 * definition that carries the indices themselves. MapToCluster looks up each position in the
 * cluster, while ToPartitionSpec works from the mapping alone. Both follow segment order and
 * return at the first error, so a caller gets a complete result or none.
 */
#include "fabric/candidates/partition_mapping.h"

#include <utility>

#include "fabric/cluster/cluster.h"
#include "fabric/partition/partition.h"
#include "qavouser.pb.h"

namespace qavo::fabric {

int PartitionMapping::Size() const {
  std::size_t size = 0;
  for (const QcuLinkMappingSegment& segment : qcu_link_mapping_segments) size += segment.qcus.size();
  return static_cast<int>(size);
}

Result<Partition> PartitionMapping::MapToCluster(const Cluster& cluster, ConfigType sync_type) const {
  const std::vector<QcuLinkDomain>& domains = cluster.QcuLinkDomains();
  // front() on an empty list is undefined, so a cluster without domains gives UNSUPPORTED.
  const qavo::Platform platform = domains.empty() ? qavo::Platform::UNSUPPORTED : domains.front().platform;
  Partition partition;
  partition.qcu_link_segments.reserve(qcu_link_mapping_segments.size());
  for (const QcuLinkMappingSegment& mapped : qcu_link_mapping_segments) {
    QcuLinkSegment segment;
    segment.routing = mapped.routing;
    segment.num_kxds = 1;
    segment.num_replicas = 1;
    segment.qcus.reserve(mapped.qcus.size());
    for (int position : mapped.qcus) {
      // The first failed lookup ends the whole mapping: positions {3, 4} in a domain of four QCUs
      // fail on 4.
      Result<const QcuID*> qcu = cluster.GetQcu(mapped.qcu_link_domain, position);
      if (!qcu) return Fail(qcu.error());
      // One dereference opens the Result, the other follows the pointer, so the segment stores its
      // own copy of the id.
      segment.qcus.push_back(**qcu);
    }
    segment.platform = platform;
    segment.sync_type = sync_type;
    partition.qcu_link_segments.push_back(std::move(segment));
  }
  partition.gateway_routing = gateway_routing;
  partition.num_kxds = 1;
  partition.num_replicas = 1;
  partition.sync_type = sync_type;
  return partition;
}

Result<yorngrpc::PartitionSpec> PartitionMapping::ToPartitionSpec(const ClusterID& cluster_id,
                                                                  const AllocationID& allocation_id) const {
  // Must come before the routing is read, since that takes the first segment.
  if (qcu_link_mapping_segments.empty()) return Fail(Error("partition mapping has no qculink segments"));
  // The definition has one QCU-link routing for all segments; only the first segment's is read.
  Result<yorngrpc::QcuLinkRoutingType> routing = ToProtoType(qcu_link_mapping_segments.front().routing);
  if (!routing) return Fail(routing.error());
  Result<yorngrpc::GatewayRoutingType> gw_routing = ToProtoType(gateway_routing);
  if (!gw_routing) return Fail(gw_routing.error());

  yorngrpc::PartitionSpec spec;
  spec.set_cluster_id(cluster_id.String());
  spec.set_allocation_id(allocation_id.String());
  spec.set_qculink_routing_type(*routing);
  spec.set_gw_routing_type(*gw_routing);
  spec.set_num_qculink_segments(static_cast<std::uint32_t>(qcu_link_mapping_segments.size()));
  spec.mutable_qcus()->Reserve(Size());
  for (std::size_t j = 0; j < qcu_link_mapping_segments.size(); ++j) {
    const QcuLinkMappingSegment& segment = qcu_link_mapping_segments[j];
    for (std::size_t k = 0; k < segment.qcus.size(); ++k) {
      // Example: in the second segment, over domain 3 with positions {4, 6}, the last QCU gets
      // domain 3, segment 1, position 6 and routing id 1.
      yorngrpc::PartitionQcu* qcu = spec.add_qcus();
      qcu->set_qculink_domain_topology_id(static_cast<std::uint32_t>(segment.qcu_link_domain));
      qcu->set_qculink_domain_routing_id(static_cast<std::uint32_t>(j));
      qcu->set_topology_id(static_cast<std::uint32_t>(segment.qcus[k]));
      qcu->set_routing_id(static_cast<std::uint32_t>(k));
    }
  }
  return spec;
}

}  // namespace qavo::fabric
