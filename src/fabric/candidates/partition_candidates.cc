#include "fabric/candidates/partition_candidates.h"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "fabric/cluster/cluster.h"

namespace qavo::fabric {
namespace {

// Whether the multi-domain candidates of `gw_routing` exist on `cluster`.
bool AllowsMultiDomain(const Cluster& cluster, QcuLinkDomainRouting routing, GatewayRouting gw_routing) {
  switch (gw_routing) {
    case GatewayRouting::DGWR: break;
    case GatewayRouting::GWRING:
      if (cluster.GetTopology() != GatewayLinkDomainTopology::LOOPED) return false;
      break;
    case GatewayRouting::SWRING:
      if (cluster.GetTopology() != GatewayLinkDomainTopology::SWITCHED) return false;
      break;
    default: return false;
  }
  const bool ring = routing == QcuLinkDomainRouting::RINGSWNC || routing == QcuLinkDomainRouting::BTNC;
  return !ring || cluster.GetQcuLinkDomainsTopology() == QcuLinkDomainTopology::TORUS;
}

}  // namespace

PartitionCandidates::PartitionCandidates(const Cluster& cluster, QcuLinkDomainRouting routing,
                                         GatewayRouting gw_routing)
    : routing_(routing), gw_routing_(gw_routing) {
  const std::vector<QcuLinkDomain>& domains = cluster.QcuLinkDomains();
  const std::optional<int> domain_size = UniformDomainSize(domains);
  if (!domain_size) return;
  num_domains_ = static_cast<int>(domains.size());
  domain_size_ = *domain_size;
  sizes_ = GetValidSingleQcuLinkDomPartitionSizes(domains.front().topology, domain_size_, routing);
  windows_ = AlignedWindows(domain_size_, sizes_);
  StartMultiDomainCandidates(cluster);
}

void PartitionCandidates::StartMultiDomainCandidates(const Cluster& cluster) {
  if (num_domains_ < 2 || !AllowsMultiDomain(cluster, routing_, gw_routing_)) return;
  switch (gw_routing_) {
    case GatewayRouting::GWRING: domain_lists_ = WindowEnumerator(num_domains_, {num_domains_}, {1}); break;
    case GatewayRouting::DGWR: domain_lists_ = ConsecutiveRuns(num_domains_); break;
    case GatewayRouting::SWRING:
      if (num_domains_ > SubsetEnumerator::kMaxMembers) {
        warnings_.Append(Warning(fmt::format(
            "partitions over several qculink domains of a switched cluster are not listed for more than {} "
            "qculink domains; the cluster has {}",
            SubsetEnumerator::kMaxMembers, num_domains_)));
        break;
      }
      domain_lists_ = SubsetEnumerator(num_domains_, SizesFromTwo(num_domains_));
      break;
  }
}

std::optional<PartitionMapping> PartitionCandidates::Next() {
  while (domain_ < num_domains_) {
    if (const std::optional<Window> window = windows_.Next()) {
      return PartitionMapping{{{domain_, routing_, window->Indices()}}, gw_routing_};
    }
    if (++domain_ < num_domains_) windows_ = AlignedWindows(domain_size_, sizes_);
  }
  std::optional<std::vector<int>> domains = std::visit(
      [](auto& lists) -> std::optional<std::vector<int>> {
        using Lists = std::decay_t<decltype(lists)>;
        if constexpr (std::is_same_v<Lists, std::monostate>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<Lists, WindowEnumerator>) {
          const std::optional<Window> window = lists.Next();
          if (!window) return std::nullopt;
          return window->Indices();
        } else {
          return lists.Next();
        }
      },
      domain_lists_);
  if (!domains) return std::nullopt;
  const std::vector<int> whole_domain = Window{0, domain_size_}.Indices();
  PartitionMapping mapping{{}, gw_routing_};
  mapping.qcu_link_mapping_segments.reserve(domains->size());
  for (int domain : *domains) mapping.qcu_link_mapping_segments.push_back({domain, routing_, whole_domain});
  return mapping;
}

}  // namespace qavo::fabric
