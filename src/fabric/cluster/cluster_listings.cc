/*
 * Offers the cluster's candidates in two forms: generators that make one candidate per Next()
 * call, and lists that drain such a generator into a vector. ListPartitions goes one step further
 * and maps each listed partition mapping onto this cluster. The lists keep the generators' order.
 */
#include <utility>

#include "fabric/cluster/cluster.h"

namespace qavo::fabric {

PartitionCandidates Cluster::PartitionMappings(QcuLinkDomainRouting routing, GatewayRouting gw_routing,
                                               RequestedShape requested, const DomainGroups& groups) const {
  return PartitionCandidates(*this, routing, gw_routing, requested, groups);
}

std::vector<PartitionMapping> Cluster::ListPartitionMappings(QcuLinkDomainRouting routing, GatewayRouting gw_routing,
                                                             RequestedShape requested,
                                                             const DomainGroups& groups) const {
  std::vector<PartitionMapping> mappings;
  PartitionCandidates candidates = PartitionMappings(routing, gw_routing, requested, groups);
  // An empty optional marks the end. The generator is local, so each call lists from the start
  // again.
  while (const std::optional<PartitionCandidate> candidate = candidates.Next()) {
    mappings.push_back(candidate->Mapping());
  }
  return mappings;
}

std::vector<Partition> Cluster::ListPartitions(QcuLinkDomainRouting routing, GatewayRouting gw_routing,
                                               ConfigType sync_type) const {
  std::vector<Partition> partitions;
  // The requested shape and the domain groups stay at their declared defaults here. A mapping that
  // could not be mapped would be left out without an error.
  for (const PartitionMapping& mapping : ListPartitionMappings(routing, gw_routing)) {
    // A mapping of this cluster's own listing names only QCUs it has.
    if (Result<Partition> partition = mapping.MapToCluster(*this, sync_type))
      partitions.push_back(std::move(*partition));
  }
  return partitions;
}

AllocationCandidates Cluster::AllocationMappings() const { return AllocationCandidates(*this); }

std::vector<AllocationMapping> Cluster::ListAllocationMappings() const {
  std::vector<AllocationMapping> mappings;
  AllocationCandidates candidates = AllocationMappings();
  // Same draining loop as for partitions; a caller that may stop early can use the generator and
  // spare the rest.
  while (const std::optional<AllocationCandidate> candidate = candidates.Next()) {
    mappings.push_back(candidate->Mapping());
  }
  return mappings;
}

}  // namespace qavo::fabric
