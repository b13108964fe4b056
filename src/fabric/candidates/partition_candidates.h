// PartitionCandidates makes the candidate partitions of a cluster for one
// QCU-link routing and one gateway routing, one at a time, in the order that
// placement takes them (it keeps the first that passes its filters, so the
// order is a contract):
//
// 1. For each domain in index order, the aligned windows of every size the
//    domain offers for the routing, smaller sizes first. The gateway
//    routing is attached unchanged.
// 2. With two or more domains, and only when the gateway routing suits the
//    cluster (GWRING looped, SWRING switched) and a ring routing has torus
//    domains, whole domains together: GWRING all of them in order, DGWR
//    every run of consecutive domains (shorter runs first), SWRING every
//    subset of two or more domains in increasing bit-mask order.
//
// A candidate comes as its shape; its segments are written out only when
// asked for (Mapping), so a search pays for the positions of the candidates
// it keeps, not of those it passes over.
//
// A cluster without domains, or whose domains differ in QCU count or
// topology, offers nothing. The SWRING subsets are many: a search that asks
// for a size or a segment count gets only the subsets of the one member
// count that can match it, and one that knows which domains can pass
// together (groups of domains, such as those of one owner) gets only the
// subsets inside one group, in the same order; domains it finds unusable
// on the way leave the rest of the subsets (Leave). The walk ends after
// SubsetEnumerator::kMaxSubsets subsets, none over 64 or more domains.
// When that end passes over a subset, the sequence reports one warning,
// which the callers that search the candidates log.
//
// The sequence keeps no reference to its cluster.
//
// Thread-safety: a plain value used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "base/error/error.h"
#include "base/values/warnings.h"
#include "fabric/candidates/candidate_enumeration.h"
#include "fabric/candidates/candidate_shape.h"
#include "fabric/candidates/partition_mapping.h"
#include "fabric/cluster/routing.h"
#include "model/agent_id.h"

namespace qavo::fabric {

class Cluster;

struct PartitionCandidate {
  CandidateShape shape;
  QcuLinkDomainRouting routing;
  GatewayRouting gw_routing;

  // The number of QCUs, and of segments (one per domain).
  int Size() const { return shape.Size(); }
  int SegmentCount() const { return shape.SegmentCount(); }

  // One segment per domain in order, each with the routing and the shape's
  // positions, and the gateway routing.
  PartitionMapping Mapping() const;
  // The agents of the candidate's QCUs in `cluster`, as the partition it
  // maps to lists them (each segment's distinct agents, segment after
  // segment), without writing the partition out. Fails as the mapping
  // does when the cluster lacks a domain or position of it.
  Result<AgentIDs> GetAgentIDs(const Cluster& cluster) const;
};

// The size and segment count that a search asks for, 0 where it leaves
// them open. They narrow only the SWRING subsets: the search filters every
// candidate by them anyway.
struct RequestedShape {
  std::uint32_t size = 0;
  std::uint32_t segments = 0;
};

// Domains of a cluster as a bit mask, bit d for domain d.
using DomainMask = std::uint64_t;
inline constexpr DomainMask kEveryDomain = SubsetEnumerator::kEveryIndex;
// Groups of domains that share none; the SWRING subsets lie inside one.
using DomainGroups = SubsetEnumerator::Groups;

class PartitionCandidates {
 public:
  // The SWRING subsets take the domains of one of `groups` each.
  PartitionCandidates(const Cluster& cluster, QcuLinkDomainRouting routing, GatewayRouting gw_routing,
                      RequestedShape requested = {}, const DomainGroups& groups = {kEveryDomain});

  // Whether the candidates for these routings and `requested` include
  // SWRING subsets, the only ones that groups of domains confine: a caller
  // works out its groups only when this holds.
  static bool WalksSubsets(const Cluster& cluster, QcuLinkDomainRouting routing, GatewayRouting gw_routing,
                           RequestedShape requested);

  // The next candidate, or nothing once every candidate was made.
  std::optional<PartitionCandidate> Next();
  // Takes `domains` out of the SWRING subsets not made yet.
  void Leave(DomainMask domains);
  // How many candidates the sequence makes from its start if no domain
  // leaves it, without making them.
  std::uint64_t Count() const { return count_; }

  // What the enumeration left out, and why; known once Next() gave
  // nothing.
  const Warnings& warnings() const { return warnings_; }

 private:
  void StartMultiDomainCandidates(const Cluster& cluster, RequestedShape requested, const DomainGroups& groups);
  // The domains of the next multi-domain candidate.
  std::optional<DomainSelection> NextDomains();

  QcuLinkDomainRouting routing_;
  GatewayRouting gw_routing_;
  int num_domains_ = 0;  // 0 when the cluster offers no candidate
  int domain_size_ = 0;
  DomainWindows windows_;
  // The domains of the multi-domain candidates not made yet, if any: runs,
  // or subsets as bit masks.
  std::variant<std::monostate, WindowEnumerator, SubsetEnumerator> domain_lists_;
  std::uint64_t count_ = 0;
  Warnings warnings_;
};

}  // namespace qavo::fabric
