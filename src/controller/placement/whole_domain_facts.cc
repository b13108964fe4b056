#include "controller/placement/whole_domain_facts.h"

#include <cstdint>
#include <utility>

#include "fabric/candidates/candidate_enumeration.h"

namespace qavo {

WholeDomainFacts::WholeDomainFacts(const fabric::Cluster& cluster, std::string cluster_id,
                                   const AllocationState* requested, bool checks_free, PlacementReads& reads)
    : cluster_(cluster),
      cluster_id_(std::move(cluster_id)),
      requested_(requested),
      checks_free_(checks_free),
      reads_(reads),
      domain_size_(fabric::UniformDomainSize(cluster.QcuLinkDomains()).value_or(0)),
      domains_(cluster.QcuLinkDomains().size()) {}

bool WholeDomainFacts::Covers(const fabric::PartitionCandidate& candidate) const {
  const fabric::Window& positions = candidate.shape.positions;
  return domain_size_ > 0 && positions.start == 0 && positions.span == domain_size_;
}

const WholeDomainFacts::Domain& WholeDomainFacts::Of(int index) {
  std::optional<Domain>& known = domains_[static_cast<std::size_t>(index)];
  if (known) return *known;
  Domain& domain = known.emplace();
  const AgentIDs agents = cluster_.QcuLinkDomains()[static_cast<std::size_t>(index)].GetAgentIDs();
  if (requested_ != nullptr) domain.inside_requested = requested_->ContainsAllAgents(agents);
  domain.owner = reads_.FindOwner(agents);
  if (!checks_free_ || domain.owner.IsUnspecified()) return domain;
  const Result<const HeldQcus*> held = reads_.QcusHeldBy(domain.owner, cluster_id_);
  if (!held) return domain;
  domain.free = true;
  for (int position = 0; position < domain_size_; ++position) {
    if ((*held)->contains(MakeQcuKey(static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(position)))) {
      domain.free = false;
      break;
    }
  }
  return domain;
}

bool WholeDomainFacts::InsideRequested(const fabric::DomainSelection& domains) {
  return requested_ == nullptr || domains.AllOf([this](int d) { return Of(d).inside_requested; });
}

AllocationID WholeDomainFacts::Owner(const fabric::DomainSelection& domains) {
  const AllocationID* owner = nullptr;
  const bool one_owner = domains.AllOf([&](int d) {
    const AllocationID& own = Of(d).owner;
    if (owner == nullptr) owner = &own;
    return own == *owner;
  });
  return one_owner && owner != nullptr ? *owner : AllocationID();
}

bool WholeDomainFacts::QcusFree(const fabric::DomainSelection& domains) {
  return domains.AllOf([this](int d) { return Of(d).free; });
}

fabric::DomainMask WholeDomainFacts::Usable(const StringSet& allowed) {
  const int count = static_cast<int>(domains_.size());
  if (count >= fabric::SubsetEnumerator::kMaskBits) return 0;
  fabric::DomainMask usable = 0;
  for (int d = 0; d < count; ++d) {
    const Domain& domain = Of(d);
    const bool passes =
        domain.inside_requested &&
        (allowed.Contains("") || (allowed.Contains(domain.owner.String()) && (!checks_free_ || domain.free)));
    if (passes) usable |= fabric::DomainMask{1} << d;
  }
  return usable;
}

}  // namespace qavo
