/*
 * Answers the filter questions of a candidate search for candidates that take whole QCU-link
 * domains, from facts kept per domain. Of fills a domain's entry when it is first needed, and the
 * questions over a selection combine those entries. Resolution and attribute findings are costlier
 * and are added to the entry only on demand. Groups decides whether the state of the machines may
 * prune domains, NoteAsked collects domains with a QCU in error, and TakeLeaving hands these over;
 * before Groups has decided, it hands over none.
 */
#include "controller/placement/whole_domain_facts.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "fabric/candidates/candidate_enumeration.h"
#include "qavoadmin.pb.h"

namespace qavo {

// An agent the inspection does not list counts as not ready, and so does one that is up but
// reports a last error.
bool AgentReady(const AgentInspection& inspection, const AgentID& agent) {
  const auto status = inspection.statuses.find(agent);
  return status != inspection.statuses.end() && status->second.up() && status->second.last_error().empty();
}

// Without a uniform domain size domain_size_ becomes 0 and Covers refuses every candidate. The
// slots of domains_ are all made here and their number never changes, so references into them stay
// good while other domains are looked up.
WholeDomainFacts::WholeDomainFacts(const fabric::Cluster& cluster, std::string cluster_id, Search search)
    : cluster_(cluster),
      cluster_id_(std::move(cluster_id)),
      search_(std::move(search)),
      domain_size_(fabric::UniformDomainSize(cluster.QcuLinkDomains()).value_or(0)),
      domains_(cluster.QcuLinkDomains().size()) {}

// With domains of 8 QCUs, a window from 0 with span 8 qualifies, while one from 0 with span 4 or
// from 4 with span 4 does not.
bool WholeDomainFacts::Covers(const fabric::PartitionCandidate& candidate) const {
  const fabric::Window& positions = candidate.shape.positions;
  return domain_size_ > 0 && positions.start == 0 && positions.span == domain_size_;
}

// The index must be that of a domain in the cluster's list; it is not checked.
WholeDomainFacts::Domain& WholeDomainFacts::Of(int index) {
  std::optional<Domain>& known = domains_[static_cast<std::size_t>(index)];
  if (known) return *known;
  Domain& domain = known.emplace();
  const fabric::QcuLinkDomain& qcus = cluster_.QcuLinkDomains()[static_cast<std::size_t>(index)];
  for (const fabric::QcuID& qcu : qcus.qcus) {
    domain.qcus.push_back({qcu.AgentID(), static_cast<std::uint32_t>(qcu.Qcu())});
  }
  domain.agents = qcus.GetAgentIDs();
  domain.ready = std::ranges::all_of(domain.agents,
                                     [this](const AgentID& agent) { return AgentReady(search_.inspection, agent); });
  if (search_.requested != nullptr) domain.inside_requested = search_.requested->ContainsAllAgents(domain.agents);
  domain.owner = search_.reads.FindOwner(domain.agents);
  // Leaving here, or after a failed read below, keeps free at its default of false, so a domain
  // whose holders are unknown counts as taken.
  if (!search_.checks_free || domain.owner.IsUnspecified()) return domain;
  const Result<const HeldQcus*> held = search_.reads.QcusHeldBy(domain.owner, cluster_id_);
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

// The outer optional says whether the domain was resolved yet, the inner one whether that gave an
// error, so a domain that resolves well is not resolved again.
const std::optional<Error>& WholeDomainFacts::Resolution(int index) {
  Domain& domain = Of(index);
  if (!domain.resolution) domain.resolution.emplace(search_.resolve(index));
  return *domain.resolution;
}

bool WholeDomainFacts::InsideRequested(const fabric::DomainSelection& domains) {
  return search_.requested == nullptr || domains.AllOf([this](int d) { return Of(d).inside_requested; });
}

AllocationID WholeDomainFacts::Owner(const fabric::DomainSelection& domains) {
  const AllocationID* owner = nullptr;
  // Each owner is compared with the first: x and x give x, x and y give the empty id. Two domains
  // without an owner agree as well, and give the empty id too.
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

const Error* WholeDomainFacts::ResolutionError(const fabric::DomainSelection& domains) {
  const Error* error = nullptr;
  // The answer travels in error, not in AllOf's result. It points into the domain's kept entry, so
  // it must not outlive this object.
  domains.AllOf([&](int d) {
    const std::optional<Error>& resolution = Resolution(d);
    if (resolution) error = &*resolution;
    return error == nullptr;
  });
  return error;
}

bool WholeDomainFacts::Ready(const fabric::DomainSelection& domains) {
  return domains.AllOf([this](int d) { return Of(d).ready; });
}

// Works in two passes, so that the machines of all the domains are asked in one call before any
// table is read.
Result<AttributeFindings> WholeDomainFacts::Attributes(const Context& ctx, const fabric::DomainSelection& domains) {
  AgentIDs unasked;
  domains.AllOf([&](int d) {
    const Domain& domain = Of(d);
    if (domain.attributes) return true;
    for (const AgentID& agent : domain.agents) {
      if (!search_.tables->Asked(agent)) unasked.push_back(agent);
    }
    return true;
  });
  if (!unasked.empty()) {
    const Result<AgentIDs> asked = search_.tables->Ask(ctx, unasked);
    // No findings have been stored at this point, so a later call starts again with the machines
    // still not asked.
    if (!asked) return Fail(asked.error());
    NoteAsked(*asked);
  }
  AttributeFindings findings;
  domains.AllOf([&](int d) {
    Domain& domain = Of(d);
    if (!domain.attributes) domain.attributes = search_.tables->Find(domain.qcus);
    findings.Then(*domain.attributes);
    return true;
  });
  return findings;
}

void WholeDomainFacts::NoteAsked(const AgentIDs& agents) {
  if (agents.empty()) return;
  // Built on first use. A machine can hold QCUs of several domains, hence a list for each.
  if (domains_of_agent_.empty()) {
    const std::vector<fabric::QcuLinkDomain>& domains = cluster_.QcuLinkDomains();
    for (std::size_t d = 0; d < domains.size(); ++d) {
      for (const AgentID& agent : domains[d].GetAgentIDs()) domains_of_agent_[agent].push_back(static_cast<int>(d));
    }
  }
  for (const AgentID& agent : agents) {
    const auto held = domains_of_agent_.find(agent);
    if (held == domains_of_agent_.end()) continue;
    for (const int d : held->second) {
      Domain& domain = Of(d);
      // A flagged domain is not reported again, even after TakeLeaving has cleared the mask.
      if (domain.in_error) continue;
      for (const MachineQcu& qcu : domain.qcus) {
        if (qcu.agent == agent && search_.tables->InErrorState(qcu)) {
          domain.in_error = true;
          // A shift by the mask's width or more would be undefined, so domains beyond it are
          // flagged but not put in the mask.
          if (d < fabric::SubsetEnumerator::kMaskBits) leaving_ |= fabric::DomainMask{1} << d;
          break;
        }
      }
    }
  }
}

fabric::DomainMask WholeDomainFacts::TakeLeaving() {
  // The collected domains are dropped even when pruning is off, so each call covers only what was
  // found since the one before.
  const fabric::DomainMask leaving = PrunesByAgents() ? leaving_ : 0;
  leaving_ = 0;
  return leaving;
}

bool WholeDomainFacts::PrunesByAgents() { return prunes_by_agents_.value_or(false); }

fabric::DomainGroups WholeDomainFacts::Groups(const StringSet& allowed) {
  const int count = static_cast<int>(domains_.size());
  // Returns before prunes_by_agents_ is set, so nothing is pruned in such a cluster.
  if (count >= fabric::SubsetEnumerator::kMaskBits) return {};
  // Domains that no one allocation holds together make a candidate of the
  // empty owner: any domains may go together when that owner is allowed
  // and its candidates can have free QCUs, which needs its partitions read.
  const bool any_together =
      allowed.Contains("") && (!search_.checks_free || search_.reads.QcusHeldBy(AllocationID(), cluster_id_));
  // The domains that pass the stored facts, by owner (one group for all
  // when any may go together).
  std::map<AllocationID, fabric::DomainMask> by_owner;
  for (int d = 0; d < count; ++d) {
    const Domain& domain = Of(d);
    const bool passes =
        domain.inside_requested &&
        (any_together || (allowed.Contains(domain.owner.String()) && (!search_.checks_free || domain.free)));
    // If x owns domains 0 and 2 and y owns domain 1, the masks are 5 and 2; when any may go
    // together, there is one mask of 7.
    if (passes) by_owner[any_together ? AllocationID() : domain.owner] |= fabric::DomainMask{1} << d;
  }
  bool resolves = true;
  for (const auto& [owner, group] : by_owner) {
    // Once one domain fails to resolve, the remaining ones are no longer resolved.
    for (const int d : fabric::MaskMembers(group)) resolves = resolves && !Resolution(d);
  }
  prunes_by_agents_ = resolves;
  fabric::DomainGroups groups;
  for (auto& [owner, group] : by_owner) {
    if (resolves) {
      for (const int d : fabric::MaskMembers(group)) {
        // From a mask of 7, a domain 1 that is not ready leaves 5. A group that loses all its
        // domains is left out below.
        if (!Of(d).ready) group &= ~(fabric::DomainMask{1} << d);
      }
    }
    if (group != 0) groups.push_back(group);
  }
  return groups;
}

}  // namespace qavo
