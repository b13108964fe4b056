// What a candidate search knows of each QCU-link domain of one cluster, so
// that a candidate taking whole domains meets the filters that look only at
// its agents and QCUs without being written out or mapped onto the
// cluster. Such a candidate's agents are its domains' agents together, so:
// - it lies inside the requested allocation when each of its domains does;
// - its owner is the stored allocation that holds the agents of each of its
//   domains when they all name the same one, and none otherwise
//   (allocations never share an agent, so no other one holds them all);
// - its QCUs are free when no stored partition of that owner in the cluster
//   holds a QCU of one of its domains.
// A domain is looked at when a candidate first takes it, from the reads the
// search makes anyway.
//
// The same facts tell which domains no candidate over several whole domains
// can pass with: the switched ring's subsets need not take them.
//
// Thread-safety: used by one search at a time; the cluster and the reads
// must outlive it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/values/string_set.h"
#include "controller/placement/placement_reads.h"
#include "fabric/candidates/candidate_shape.h"
#include "fabric/candidates/partition_candidates.h"
#include "fabric/cluster/cluster.h"
#include "model/identifiers.h"
#include "model/records.h"

namespace qavo {

class WholeDomainFacts {
 public:
  // `requested` is the allocation the search is confined to, or null;
  // with `checks_free`, the search wants candidates on free QCUs only.
  WholeDomainFacts(const fabric::Cluster& cluster, std::string cluster_id, const AllocationState* requested,
                   bool checks_free, PlacementReads& reads);

  // Whether `candidate` takes whole domains, as the questions below need.
  bool Covers(const fabric::PartitionCandidate& candidate) const;

  // Whether every agent of the domains is one of the requested
  // allocation's (always, when none was requested).
  bool InsideRequested(const fabric::DomainSelection& domains);
  // The stored allocation that holds every agent of the domains, or the
  // empty id.
  AllocationID Owner(const fabric::DomainSelection& domains);
  // Whether no stored partition of the domains' owner holds a QCU of them;
  // asked only of domains that have one owner, with `checks_free`.
  bool QcusFree(const fabric::DomainSelection& domains);

  // The domains that some candidate over several whole domains, owned by
  // one of `allowed`, can pass these filters with. When the empty owner is
  // allowed, domains of different owners pass together, so only the
  // requested allocation leaves domains out; of 64 or more domains, whose
  // subsets are not made, none.
  fabric::DomainMask Usable(const StringSet& allowed);

 private:
  struct Domain {
    bool inside_requested = true;
    AllocationID owner;  // empty when no stored allocation holds its agents
    // Whether no stored partition of its owner holds one of its QCUs and
    // the owner's partitions could be read; false without an owner.
    bool free = false;
  };

  const Domain& Of(int index);

  const fabric::Cluster& cluster_;
  std::string cluster_id_;
  const AllocationState* requested_;
  bool checks_free_;
  PlacementReads& reads_;
  int domain_size_ = 0;  // 0 when the domains differ, and no candidate is listed
  std::vector<std::optional<Domain>> domains_;
};

}  // namespace qavo
