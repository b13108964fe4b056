#include <utility>

#include "fabric/cluster/cluster.h"

namespace qavo::fabric {

PartitionCandidates Cluster::PartitionMappings(QcuLinkDomainRouting routing, GatewayRouting gw_routing) const {
  return PartitionCandidates(*this, routing, gw_routing);
}

std::vector<PartitionMapping> Cluster::ListPartitionMappings(QcuLinkDomainRouting routing,
                                                             GatewayRouting gw_routing) const {
  std::vector<PartitionMapping> mappings;
  PartitionCandidates candidates = PartitionMappings(routing, gw_routing);
  while (std::optional<PartitionMapping> mapping = candidates.Next()) mappings.push_back(std::move(*mapping));
  return mappings;
}

std::vector<Partition> Cluster::ListPartitions(QcuLinkDomainRouting routing, GatewayRouting gw_routing,
                                               ConfigType sync_type) const {
  std::vector<Partition> partitions;
  for (const PartitionMapping& mapping : ListPartitionMappings(routing, gw_routing)) {
    // A mapping of this cluster's own listing names only QCUs it has.
    if (Result<Partition> partition = mapping.MapToCluster(*this, sync_type)) partitions.push_back(std::move(*partition));
  }
  return partitions;
}

std::vector<AllocationMapping> Cluster::ListAllocationMappings() const {
  std::vector<AllocationMapping> mappings;
  const std::optional<int> domain_size = UniformDomainSize(*domains_);
  if (!domain_size) return mappings;
  const int num_domains = static_cast<int>(domains_->size());
  const std::vector<int> sizes(kValidAllocationSizesInQLD.begin(), kValidAllocationSizesInQLD.end());
  for (int d = 0; d < num_domains; ++d) {
    WindowEnumerator windows = AlignedWindows(*domain_size, sizes);
    while (const std::optional<Window> window = windows.Next()) mappings.push_back({{{d, window->Indices()}}});
  }
  WindowEnumerator runs = ConsecutiveRuns(num_domains);
  const std::vector<int> whole_domain = Window{0, *domain_size}.Indices();
  while (const std::optional<Window> run = runs.Next()) {
    AllocationMapping mapping;
    for (int d : run->Indices()) mapping.segments.push_back({d, whole_domain});
    mappings.push_back(std::move(mapping));
  }
  return mappings;
}

}  // namespace qavo::fabric
