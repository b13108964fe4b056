/*
 * Turns a cluster into a sequence of candidate shapes, drawn from two enumerators set up by the
 * constructor: windows inside one domain first, then runs of whole domains. Next drains the first
 * before it touches the second.
 */
#include "fabric/candidates/allocation_candidates.h"

#include <utility>
#include <vector>

#include "fabric/cluster/cluster.h"
#include "fabric/cluster/qcu_link_domain.h"

namespace qavo::fabric {

AllocationCandidates::AllocationCandidates(const Cluster& cluster) {
  const std::vector<QcuLinkDomain>& domains = cluster.QcuLinkDomains();
  const std::optional<int> domain_size = UniformDomainSize(domains);
  // Leaves both enumerators at their defaults, so Next has nothing to give.
  if (!domain_size) return;
  const int num_domains = static_cast<int>(domains.size());
  domain_size_ = *domain_size;
  windows_ = DomainWindows(num_domains, domain_size_,
                           std::vector<int>(kValidAllocationSizesInQLD.begin(), kValidAllocationSizesInQLD.end()));
  runs_ = ConsecutiveRuns(num_domains);
}

// Three domains of 8 QCUs give 12 candidates: two windows of 4 and one of 8 in each domain, then
// two runs of two domains and one of three.
std::optional<AllocationCandidate> AllocationCandidates::Next() {
  std::optional<CandidateShape> shape = windows_.Next();
  if (!shape) {
    const std::optional<Window> run = runs_.Next();
    if (!run) return std::nullopt;
    shape = CandidateShape{DomainSelection::Run(*run), Window{0, domain_size_}};
  }
  ++produced_;
  return AllocationCandidate{std::move(*shape)};
}

AllocationMapping AllocationCandidate::Mapping() const {
  const std::vector<int> positions = shape.positions.Indices();
  const std::vector<int> domains = shape.domains.Indices();
  AllocationMapping mapping;
  mapping.segments.reserve(domains.size());
  // Each domain gets its own copy of the same positions.
  for (int domain : domains) mapping.segments.push_back({domain, positions});
  return mapping;
}

}  // namespace qavo::fabric
