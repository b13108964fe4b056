// The filters that the candidate search puts each candidate of one cluster
// through, in their order: inside the requested allocation, of the
// requested size and segment count, owned by an allowed allocation,
// written out as a definition of that owner, on QCUs that no stored
// partition of the owner holds (unless the request asks for all), resolved
// against the stored cluster (an error ends the search), on agents that
// are all ready, and with no QCU in an error state. A candidate eliminated
// by one is not put through the next.
//
// How a candidate meets them:
// - On its own: its agents are listed from the cluster, its definition
//   written out and resolved, and its QCUs' attributes asked for as one
//   query of the partition. This is the way when the search is told to
//   judge each candidate on its own.
// - Otherwise the machines' attribute tables are kept for the search
//   (attribute_tables.h), and a candidate of whole domains meets every
//   filter from the facts of its domains (whole_domain_facts.h): it is
//   neither written out, mapped nor resolved, and its definition is written
//   only when the search keeps it. Other candidates, and every candidate at
//   debug level 4, where each elimination is logged with the candidate's
//   agents and the first filter it fails, take the long way: listed,
//   written out and resolved, their attributes read from the kept tables.
// Below level 4 no elimination record is made. A quiet walk (the second walk of
// a relocation, which only finds again a candidate the first one counted)
// writes no record at all.
//
// Thread-safety: used by one search at a time; what it is given must
// outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/async/context.h"
#include "base/error/error.h"
#include "base/values/string_set.h"
#include "controller/placement/attribute_tables.h"
#include "controller/placement/placement_reads.h"
#include "controller/placement/whole_domain_facts.h"
#include "fabric/candidates/partition_candidates.h"
#include "fabric/cluster/cluster.h"
#include "fabric/partition/partition.h"
#include "logging/logger.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "yorn/yorn.h"
#include "yorn/yorn_results.h"

namespace qavo {

// What the filters take of a search, the same for every cluster.
struct SearchTerms {
  const yorngrpc::FindPartitionsRequest& request;
  const AllocationState* allocation;  // the requested one, or null
  const StringSet& allowed_allocations;
  int debug_level;
  // Whether each candidate is judged on its own, its attributes asked for
  // afresh.
  bool judge_each;
};

// What the filters need of one cluster: the cluster as stored and as
// converted, the routings of the search, and the agents as the search's
// one inspection of the cluster found them.
struct FilteredCluster {
  const ClusterID& id;
  const yorngrpc::Cluster& message;
  const fabric::Cluster& cluster;
  fabric::QcuLinkDomainRouting routing;
  fabric::GatewayRouting gw_routing;
  const AgentInspection& inspection;
};

// A candidate that passed every filter: its definition, owned by its
// allocation, is written out when first asked for.
class PassedCandidate {
 public:
  PassedCandidate(const fabric::PartitionCandidate& candidate, const ClusterID& cluster_id, AllocationID owner,
                  std::optional<yorngrpc::PartitionSpec> spec)
      : candidate_(candidate), cluster_id_(cluster_id), owner_(std::move(owner)), spec_(std::move(spec)) {}

  Result<const yorngrpc::PartitionSpec*> Spec();

 private:
  const fabric::PartitionCandidate& candidate_;
  const ClusterID& cluster_id_;
  AllocationID owner_;
  std::optional<yorngrpc::PartitionSpec> spec_;
};

class CandidateFilters {
 public:
  // `tables` is null when each candidate is judged on its own.
  CandidateFilters(const SearchTerms& terms, const FilteredCluster& cluster, PlacementReads& reads,
                   AttributeTables* tables, Yorn& yorn, const Logger& logger);

  // The candidate when it passes, nothing when a filter eliminates it, or
  // the error that ends the search. Its machines are asked under `ctx`,
  // the walk's: when it ends meanwhile, so does the search, with its error
  // and without the notice of attributes not verified.
  Result<std::optional<PassedCandidate>> Pass(const Context& ctx, const fabric::PartitionCandidate& candidate);

  // Whether the walks from now on write records.
  void SetQuiet(bool quiet);

  WholeDomainFacts& facts() { return facts_; }

 private:
  Result<std::optional<PassedCandidate>> PassByDomains(const Context& ctx, const fabric::PartitionCandidate& candidate);
  Result<std::optional<PassedCandidate>> PassOnItsOwn(const Context& ctx, const fabric::PartitionCandidate& candidate,
                                                      bool size_matches, bool segments_match);
  // The filters up to the owner's, from the candidate's agents: its owner,
  // or nothing when one of them eliminated it (with its record).
  std::optional<AllocationID> OwnerOfAgents(const fabric::PartitionCandidate& candidate, bool size_matches,
                                            bool segments_match);
  // The stored allocation that holds all of `agents`, or the empty id, with
  // the records of the search.
  AllocationID FindOwner(const AgentIDs& agents);
  // Whether the owner is allowed, with the record of one that is not.
  bool Allowed(const AllocationID& owner);
  // The busy-QCU filter of a written-out candidate, with its record.
  bool QcusFree(const AllocationID& owner, const yorngrpc::PartitionSpec& spec);
  // The attribute filter of a resolved candidate, or `ctx`'s error when it
  // ended while the machines were asked.
  Result<AttributeVerdict> AttributesOf(const Context& ctx, const fabric::Partition& resolved);
  // Whether a candidate with `verdict` passes, with its notice and record.
  bool Judged(const AttributeVerdict& verdict);
  // The error of resolving domain `d` whole, alone.
  std::optional<Error> ResolveDomain(int d) const;

  const SearchTerms& terms_;
  const FilteredCluster& cluster_;
  PlacementReads& reads_;
  AttributeTables* tables_;
  Yorn& yorn_;
  const Logger& logger_;
  WholeDomainFacts facts_;
  bool quiet_ = false;
  bool records_;  // whether eliminations are logged
};

}  // namespace qavo
