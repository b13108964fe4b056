/*
 * Turns a cluster and a pair of routings into a lazy sequence of candidate partitions. The
 * constructor reads all it needs from the cluster: the common domain size, the window sizes, the
 * source of multi-domain candidates and the total count. Next() drains the single-domain windows
 * first and then pulls whole-domain selections from domain_lists_, whose empty state means there
 * are none. A request, groups or Leave() affect only the subset form of that source, which is also
 * the only one that can end with a warning. Each candidate stays a compact shape until Mapping()
 * or GetAgentIDs() expands it.
 */
#include "fabric/candidates/partition_candidates.h"

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fabric/cluster/cluster.h"
#include "fabric/cluster/distinct_agents.h"

namespace qavo::fabric {
namespace {

// Whether the multi-domain candidates of `gw_routing` exist on `cluster`.
bool AllowsMultiDomain(const Cluster& cluster, QcuLinkDomainRouting routing, GatewayRouting gw_routing) {
  // Default gateway routing puts no condition on the topology between domains, while the two rings
  // each need their own. Any other value gets no multi-domain candidates, though the constructor
  // still lists its windows.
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
  // This condition applies on top of the gateway check: BTNC with DGWR passes the switch, but on
  // mesh domains it still ends in false.
  const bool ring = routing == QcuLinkDomainRouting::RINGSWNC || routing == QcuLinkDomainRouting::BTNC;
  return !ring || cluster.GetQcuLinkDomainsTopology() == QcuLinkDomainTopology::TORUS;
}

// The member count of the SWRING subsets of `num_domains` domains of
// `domain_size` QCUs whose shape can match `requested`: 0 when it leaves
// both open (every count of two or more), else the one count its size and
// segment count agree on; nothing when they agree on none.
std::optional<int> MatchingMembers(int num_domains, int domain_size, RequestedShape requested) {
  // Zero is free to mean "every count" because a real answer is at least 2.
  if (requested.size == 0 && requested.segments == 0) return 0;
  // The 64-bit type keeps members * domain_size from overflowing, whatever 32-bit values a caller
  // requests.
  const std::int64_t size = requested.size;
  std::int64_t members = requested.segments;
  if (members == 0) {
    // The zero test must come first, as it guards the remainder. With domains of 4, size 8 gives 2
    // members, while size 6 leaves a remainder of 2 and matches nothing.
    if (domain_size == 0 || size % domain_size != 0) return std::nullopt;
    members = size / domain_size;
  } else if (size != 0 && members * domain_size != size) {
    // When both are given they have to agree: 4 segments of 4 QCUs match size 16, but 3 segments
    // make 12 and cannot match size 8.
    return std::nullopt;
  }
  // A single member is already covered by the windows. The upper bound also makes the cast to int
  // below lossless.
  if (members < 2 || members > num_domains) return std::nullopt;
  return static_cast<int>(members);
}

// The SWRING subsets of `members` domains (0: of two or more).
SubsetEnumerator MatchingSubsets(int num_domains, int members, const DomainGroups& groups) {
  return members == 0 ? SubsetEnumerator::OfTwoOrMore(num_domains, groups)
                      : SubsetEnumerator::OfSize(num_domains, members, groups);
}

Warning SubsetsLeftOut(int num_domains, int usable_domains) {
  // The two texts separate a walk that never began from one that was cut short. A cluster of 64
  // domains gets the first, one of 63 can only get the second.
  if (num_domains >= SubsetEnumerator::kMaskBits) {
    return Warning(fmt::format(
        "partitions over several qculink domains of a switched cluster are not listed for {} or more qculink domains; "
        "the cluster has {}",
        SubsetEnumerator::kMaskBits, num_domains));
  }
  return Warning(
      fmt::format("partitions over several qculink domains of a switched cluster were not all examined: the search "
                  "stopped after {} of them ({} of {} qculink domains usable)",
                  SubsetEnumerator::kMaxSubsets, usable_domains, num_domains));
}

}  // namespace

PartitionCandidates::PartitionCandidates(const Cluster& cluster, QcuLinkDomainRouting routing,
                                         GatewayRouting gw_routing, RequestedShape requested,
                                         const DomainGroups& groups)
    : routing_(routing), gw_routing_(gw_routing) {
  const std::vector<QcuLinkDomain>& domains = cluster.QcuLinkDomains();
  const std::optional<int> domain_size = UniformDomainSize(domains);
  // Leaving here keeps every member at its default, so the sequence is empty and counts 0. The
  // domains.front() below relies on this return for a cluster without domains.
  if (!domain_size) return;
  num_domains_ = static_cast<int>(domains.size());
  domain_size_ = *domain_size;
  // The first domain can speak for all of them, since past the check above they share size and
  // topology.
  windows_ = DomainWindows(num_domains_, domain_size_,
                           GetValidSingleQcuLinkDomPartitionSizes(domains.front().topology, domain_size_, routing));
  // This call reads num_domains_ and domain_size_, so both must be set by now, and the count below
  // reads the domain_lists_ it fills.
  StartMultiDomainCandidates(cluster, requested, groups);
  count_ = windows_.Count();
  // At most one of these two lookups finds its type. Three switched domains of 4 QCUs under DNC
  // and SWRING count 3 * 7 windows plus 4 subsets, 25 in all.
  if (const WindowEnumerator* runs = std::get_if<WindowEnumerator>(&domain_lists_)) count_ += runs->Count();
  if (const SubsetEnumerator* subsets = std::get_if<SubsetEnumerator>(&domain_lists_)) count_ += subsets->Count();
}

void PartitionCandidates::StartMultiDomainCandidates(const Cluster& cluster, RequestedShape requested,
                                                     const DomainGroups& groups) {
  if (num_domains_ < 2 || !AllowsMultiDomain(cluster, routing_, gw_routing_)) return;
  switch (gw_routing_) {
    case GatewayRouting::GWRING:
      // One window as long as the cluster, so it can only start at domain 0 and is made once.
      domain_lists_ = WindowEnumerator(num_domains_, {num_domains_}, {1});
      break;
    case GatewayRouting::DGWR:
      domain_lists_ = ConsecutiveRuns(num_domains_);
      break;
    case GatewayRouting::SWRING:
      // When no member count matches, the list stays empty instead of becoming a subset walk. A
      // request for 4 QCUs on 64 domains of 4 therefore gives no warning, because nothing that
      // could match was left out.
      if (const std::optional<int> members = MatchingMembers(num_domains_, domain_size_, requested)) {
        domain_lists_ = MatchingSubsets(num_domains_, *members, groups);
      }
      break;
  }
}

// These conditions mirror those under which the constructor starts a subset walk, and the two must
// change together. The domain_size test has to stay ahead of the dereference in the last operand.
bool PartitionCandidates::WalksSubsets(const Cluster& cluster, QcuLinkDomainRouting routing, GatewayRouting gw_routing,
                                       RequestedShape requested) {
  const std::vector<QcuLinkDomain>& domains = cluster.QcuLinkDomains();
  const std::optional<int> domain_size = UniformDomainSize(domains);
  const int num_domains = static_cast<int>(domains.size());
  return gw_routing == GatewayRouting::SWRING && domain_size && num_domains >= 2 &&
         AllowsMultiDomain(cluster, routing, gw_routing) &&
         MatchingMembers(num_domains, *domain_size, requested).has_value();
}

std::optional<PartitionCandidate> PartitionCandidates::Next() {
  if (std::optional<CandidateShape> window = windows_.Next()) {
    return PartitionCandidate{std::move(*window), routing_, gw_routing_};
  }
  std::optional<DomainSelection> domains = NextDomains();
  if (!domains) return std::nullopt;
  // Several domains are always taken whole: the window covers positions 0 to domain_size_ - 1 in
  // each of them.
  return PartitionCandidate{{std::move(*domains), Window{0, domain_size_}}, routing_, gw_routing_};
}

void PartitionCandidates::Leave(DomainMask domains) {
  // Has no effect on windows, on runs, or once the subsets have ended, because domain_lists_ then
  // holds another type.
  if (SubsetEnumerator* subsets = std::get_if<SubsetEnumerator>(&domain_lists_)) subsets->Leave(domains);
}

std::optional<DomainSelection> PartitionCandidates::NextDomains() {
  if (WindowEnumerator* runs = std::get_if<WindowEnumerator>(&domain_lists_)) {
    // An exhausted run enumerator stays in place, as it has no warning that a repeated call could
    // add twice.
    if (const std::optional<Window> run = runs->Next()) return DomainSelection::Run(*run);
    return std::nullopt;
  }
  if (SubsetEnumerator* subsets = std::get_if<SubsetEnumerator>(&domain_lists_)) {
    if (const std::optional<std::uint64_t> mask = subsets->Next()) return DomainSelection::Members(*mask);
    // Both questions to `subsets` must come before the reset below, which destroys the enumerator
    // it points to.
    if (subsets->LeftOut()) warnings_.Append(SubsetsLeftOut(num_domains_, subsets->UsableCount()));
    // Ended: a further call neither walks nor warns again.
    domain_lists_ = std::monostate{};
  }
  return std::nullopt;
}

PartitionMapping PartitionCandidate::Mapping() const {
  const std::vector<int> positions = shape.positions.Indices();
  const std::vector<int> domains = shape.domains.Indices();
  PartitionMapping mapping{{}, gw_routing};
  mapping.qcu_link_mapping_segments.reserve(domains.size());
  // Each segment gets its own copy of the same positions: domains 0 and 2 with window [0-3] become
  // two segments of four positions.
  for (int domain : domains) mapping.qcu_link_mapping_segments.push_back({domain, routing, positions});
  return mapping;
}

Result<AgentIDs> PartitionCandidate::GetAgentIDs(const Cluster& cluster) const {
  AgentIDs agents;
  for (const int domain : shape.domains.Indices()) {
    // A fresh collector per domain removes duplicates within a segment only; an agent with QCUs in
    // two of the domains would be listed once for each.
    DistinctAgentIDs segment;
    for (int position = shape.positions.start; position < shape.positions.start + shape.positions.span; ++position) {
      const Result<const QcuID*> qcu = cluster.GetQcu(domain, position);
      // The first QCU that cannot be found ends the call with the cluster's error, and the agents
      // gathered so far are dropped.
      if (!qcu) return Fail(qcu.error());
      segment.Add(**qcu);
    }
    AgentIDs ids = std::move(segment).Take();
    agents.insert(agents.end(), std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
  }
  return agents;
}

}  // namespace qavo::fabric
