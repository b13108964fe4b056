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
// A cluster without domains, or whose domains differ in QCU count or
// topology, offers nothing. The SWRING subsets are not enumerated over more
// than SubsetEnumerator::kMaxMembers domains; the sequence then reports one
// warning.
//
// The sequence keeps no reference to its cluster.
//
// Thread-safety: a plain value used by one thread at a time.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "base/warnings.h"
#include "fabric/candidates/candidate_enumeration.h"
#include "fabric/candidates/partition_mapping.h"
#include "fabric/cluster/routing.h"

namespace qavo::fabric {

class Cluster;

class PartitionCandidates {
 public:
  PartitionCandidates(const Cluster& cluster, QcuLinkDomainRouting routing, GatewayRouting gw_routing);

  // The next candidate, or nothing once every candidate was made.
  std::optional<PartitionMapping> Next();

  // What the enumeration left out, and why.
  const Warnings& warnings() const { return warnings_; }

 private:
  void StartMultiDomainCandidates(const Cluster& cluster);

  QcuLinkDomainRouting routing_;
  GatewayRouting gw_routing_;
  int num_domains_ = 0;  // 0 when the cluster offers no candidate
  int domain_size_ = 0;
  std::vector<int> sizes_;  // the sizes each domain offers for `routing_`
  int domain_ = 0;          // the domain whose windows `windows_` makes
  WindowEnumerator windows_;
  // The lists of domain indices of the multi-domain candidates, if any.
  std::variant<std::monostate, WindowEnumerator, SubsetEnumerator> domain_lists_;
  Warnings warnings_;
};

}  // namespace qavo::fabric
