// The filters that the candidate search puts each candidate of one cluster
// through before it resolves it, in their order: inside the requested
// allocation, of the requested size and segment count, owned by an allowed
// allocation, written out as a definition of that owner, on QCUs that no
// stored partition of the owner holds (unless the request asks for all).
// A candidate eliminated by one is not put through the next.
//
// A candidate is written out only once it has passed the filters before
// the definition, and those look at its agents without mapping it onto
// the cluster; a candidate of whole domains meets them, and the busy-QCU
// filter, from the facts of its domains, so that walking many such
// candidates costs no copy. At debug level 4, where each elimination is
// logged with the candidate's agents and the first filter it fails, every
// candidate takes the long way and every record is written; below it, no
// record's text is made.
//
// Thread-safety: used by one search at a time; what it is given must
// outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error/error.h"
#include "base/values/string_set.h"
#include "controller/placement/placement_reads.h"
#include "controller/placement/whole_domain_facts.h"
#include "fabric/candidates/partition_candidates.h"
#include "fabric/cluster/cluster.h"
#include "logging/logger.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo {

// What the filters take of a search, the same for every cluster.
struct SearchTerms {
  const yorngrpc::FindPartitionsRequest& request;
  const AllocationState* allocation;  // the requested one, or null
  const StringSet& allowed_allocations;
  int debug_level;
};

class CandidateFilters {
 public:
  CandidateFilters(const SearchTerms& terms, const fabric::Cluster& cluster, const ClusterID& cluster_id,
                   PlacementReads& reads, const Logger& logger);

  // The candidate as a definition owned by its allocation when it passes,
  // nothing when a filter eliminates it, or the error that ends the search.
  Result<std::optional<yorngrpc::PartitionSpec>> Pass(const fabric::PartitionCandidate& candidate);

  // The domains that a candidate over several whole domains can pass the
  // filters with.
  fabric::DomainMask UsableDomains() { return facts_.Usable(terms_.allowed_allocations); }

 private:
  // The filters up to the owner's, from the candidate's agents: its owner,
  // or nothing when one of them eliminated it (with its record).
  std::optional<AllocationID> OwnerOfAgents(const fabric::PartitionCandidate& candidate, bool size_matches,
                                            bool segments_match);
  // The same from the facts of the domains of a candidate of the requested
  // shape.
  std::optional<AllocationID> OwnerOfDomains(const fabric::PartitionCandidate& candidate);
  // The stored allocation that holds all of `agents`, or the empty id, with
  // the records of the search.
  AllocationID FindOwner(const AgentIDs& agents);
  // The busy-QCU filter of a written-out candidate, with its record.
  bool QcusFree(const AllocationID& owner, const yorngrpc::PartitionSpec& spec);

  const SearchTerms& terms_;
  const fabric::Cluster& cluster_;
  const ClusterID& cluster_id_;
  PlacementReads& reads_;
  const Logger& logger_;
  WholeDomainFacts facts_;
  bool records_;  // whether eliminations are logged
};

}  // namespace qavo
