#include "fabric/candidates/partition_candidates.h"

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fabric/cluster/cluster.h"

namespace qavo::fabric {
namespace {

// Whether the multi-domain candidates of `gw_routing` exist on `cluster`.
bool AllowsMultiDomain(const Cluster& cluster, QcuLinkDomainRouting routing, GatewayRouting gw_routing) {
  switch (gw_routing) {
    case GatewayRouting::DGWR:
      break;
    case GatewayRouting::GWRING:
      if (cluster.GetTopology() != GatewayLinkDomainTopology::LOOPED) return false;
      break;
    case GatewayRouting::SWRING:
      if (cluster.GetTopology() != GatewayLinkDomainTopology::SWITCHED) return false;
      break;
    default:
      return false;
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
  windows_ = DomainWindows(num_domains_, domain_size_,
                           GetValidSingleQcuLinkDomPartitionSizes(domains.front().topology, domain_size_, routing));
  StartMultiDomainCandidates(cluster);
}

void PartitionCandidates::StartMultiDomainCandidates(const Cluster& cluster) {
  if (num_domains_ < 2 || !AllowsMultiDomain(cluster, routing_, gw_routing_)) return;
  switch (gw_routing_) {
    case GatewayRouting::GWRING:
      domain_lists_ = WindowEnumerator(num_domains_, {num_domains_}, {1});
      break;
    case GatewayRouting::DGWR:
      domain_lists_ = ConsecutiveRuns(num_domains_);
      break;
    case GatewayRouting::SWRING:
      if (num_domains_ > SubsetEnumerator::kMaxMembers) {
        warnings_.Append(Warning(
            fmt::format("partitions over several qculink domains of a switched cluster are not listed for more than {} "
                        "qculink domains; the cluster has {}",
                        SubsetEnumerator::kMaxMembers, num_domains_)));
        break;
      }
      domain_lists_ = SubsetEnumerator(num_domains_, SizesFromTwo(num_domains_));
      break;
  }
}

std::optional<PartitionCandidate> PartitionCandidates::Next() {
  if (std::optional<CandidateShape> window = windows_.Next()) {
    return PartitionCandidate{std::move(*window), routing_, gw_routing_};
  }
  std::optional<DomainSelection> domains = std::visit(
      [](auto& lists) -> std::optional<DomainSelection> {
        using Lists = std::decay_t<decltype(lists)>;
        if constexpr (std::is_same_v<Lists, std::monostate>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<Lists, WindowEnumerator>) {
          const std::optional<Window> run = lists.Next();
          if (!run) return std::nullopt;
          return DomainSelection::Run(*run);
        } else {
          const std::optional<std::uint64_t> mask = lists.Next();
          if (!mask) return std::nullopt;
          return DomainSelection::Members(*mask);
        }
      },
      domain_lists_);
  if (!domains) return std::nullopt;
  return PartitionCandidate{{std::move(*domains), Window{0, domain_size_}}, routing_, gw_routing_};
}

PartitionMapping PartitionCandidate::Mapping() const {
  const std::vector<int> positions = shape.positions.Indices();
  const std::vector<int> domains = shape.domains.Indices();
  PartitionMapping mapping{{}, gw_routing};
  mapping.qcu_link_mapping_segments.reserve(domains.size());
  for (int domain : domains) mapping.qcu_link_mapping_segments.push_back({domain, routing, positions});
  return mapping;
}

}  // namespace qavo::fabric
