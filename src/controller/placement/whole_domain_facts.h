// What a candidate search knows of each QCU-link domain of one cluster, so
// that a candidate taking whole domains meets the filters without being
// written out, mapped onto the cluster or resolved. Such a candidate's
// agents and QCUs are its domains' together, domain after domain, so:
// - it lies inside the requested allocation when each of its domains does;
// - its owner is the stored allocation that holds the agents of each of its
//   domains when they all name the same one, and none otherwise
//   (allocations never share an agent, so no other one holds them all);
// - its QCUs are free when no stored partition of that owner in the cluster
//   holds a QCU of one of its domains;
// - its resolution fails with the error of the first of its domains whose
//   machines the cluster's platform refuses (resolving a domain alone gives
//   that error; nothing else of a listed candidate can fail);
// - its agents are ready when each domain's are: present in the search's
//   inspection, up and without an error;
// - its attribute tables say what its domains' say, in their order.
// A domain is looked at, from the reads the search makes anyway, when a
// candidate first takes it or, where the switched ring's subsets are to be
// walked, when the search forms their groups (Groups): every domain then,
// and each that passes the stored facts is resolved. Its machines are
// asked for their attributes only when a candidate of it reaches the
// attribute check.
//
// The same facts tell which domains no candidate over several whole
// domains can pass with, and which go together: the switched ring's subsets
// need not take them. Domains that no one allocation holds together make a
// candidate of the empty owner. Where that owner is allowed and its
// candidates can have free QCUs (the search takes busy QCUs too, or the
// empty owner's partitions can be read), any domains inside the requested
// allocation may go together, in one group. Otherwise no candidate of the
// empty owner passes, and a domain can pass only when it lies inside the
// requested allocation, is owned by an allowed allocation and, unless the
// search takes busy QCUs too, is free; only domains of one owner pass
// together, so each allowed owner's domains form a group of their own. A
// domain whose machines are not ready, or
// whose QCUs include one found in an error state, cannot pass either: its
// candidates would all fail those filters. That holds because resolution,
// which comes first and whose error ends the search, runs on the same
// inspection that the cluster's conversion accepted, and so succeeds for
// every domain, unless a machine describes itself in a way the cluster's
// platform refuses. Where some domain that passes the stored facts is such
// a domain, readiness and error states prune nothing in that cluster, so
// that the walk still meets the candidate whose error ends the search at
// the point where the full walk would.
//
// Thread-safety: used by one search at a time; the cluster, the reads, the
// inspection and the tables must outlive it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "base/values/string_set.h"
#include "controller/placement/attribute_tables.h"
#include "controller/placement/placement_reads.h"
#include "fabric/candidates/candidate_shape.h"
#include "fabric/candidates/partition_candidates.h"
#include "fabric/cluster/cluster.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "yorn/yorn_results.h"

namespace qavo {

// Whether the search's inspection found `agent` ready for a partition:
// present, up and without an error.
bool AgentReady(const AgentInspection& inspection, const AgentID& agent);

class WholeDomainFacts {
 public:
  // What the facts take of the search beyond the cluster.
  struct Search {
    // The allocation the search is confined to, or null.
    const AllocationState* requested = nullptr;
    // Whether the search wants candidates on free QCUs only.
    bool checks_free = true;
    PlacementReads& reads;
    const AgentInspection& inspection;
    // The machines' attribute tables, when the search keeps them; without
    // them the facts say nothing of attributes or error states.
    AttributeTables* tables = nullptr;
    // The error of resolving domain `d` whole, alone, or nothing.
    std::function<std::optional<Error>(int d)> resolve;
  };

  WholeDomainFacts(const fabric::Cluster& cluster, std::string cluster_id, Search search);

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
  // The error of resolving a candidate of the domains, or null.
  const Error* ResolutionError(const fabric::DomainSelection& domains);
  // Whether every agent of the domains is ready.
  bool Ready(const fabric::DomainSelection& domains);
  // What the attribute tables say of the domains' QCUs, in order; asks the
  // machines not asked yet, under `ctx`, whose error it returns when `ctx`
  // ends meanwhile. Only with tables.
  Result<AttributeFindings> Attributes(const Context& ctx, const fabric::DomainSelection& domains);

  // Machines of the cluster were asked for their attributes (by this or
  // by a candidate of other QCUs): their tables may show QCUs in error.
  void NoteAsked(const AgentIDs& agents);
  // The domains found to hold a QCU in an error state since the last call,
  // that may leave the walk; none where readiness and error states prune
  // nothing.
  fabric::DomainMask TakeLeaving();

  // The domains that some candidate over several whole domains, owned by
  // one of `allowed`, can pass the filters with, in groups that can pass
  // together; of 64 or more domains, whose subsets are not made, none.
  // Looks at every domain: asked only of a search that walks the subsets.
  fabric::DomainGroups Groups(const StringSet& allowed);

 private:
  struct Domain {
    bool inside_requested = true;
    AllocationID owner;  // empty when no stored allocation holds its agents
    // Whether no stored partition of its owner holds one of its QCUs and
    // the owner's partitions could be read; false without an owner.
    bool free = false;
    bool ready = false;
    std::vector<MachineQcu> qcus;                    // in position order
    AgentIDs agents;                                 // in first-seen order
    std::optional<std::optional<Error>> resolution;  // once resolved
    bool in_error = false;                           // a QCU of it was found in an error state
    std::optional<AttributeFindings> attributes;     // once every machine was asked
  };

  Domain& Of(int index);
  const std::optional<Error>& Resolution(int index);
  // Whether readiness and error states may leave domains out.
  bool PrunesByAgents();

  const fabric::Cluster& cluster_;
  std::string cluster_id_;
  Search search_;
  int domain_size_ = 0;  // 0 when the domains differ, and no candidate is listed
  std::vector<std::optional<Domain>> domains_;
  // The domains each machine holds QCUs of.
  std::unordered_map<AgentID, std::vector<int>> domains_of_agent_;
  std::optional<bool> prunes_by_agents_;  // once decided by Groups
  fabric::DomainMask leaving_ = 0;
};

}  // namespace qavo
