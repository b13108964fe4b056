/*
 * Decides for one candidate at a time whether it passes, is eliminated (an empty optional) or ends
 * the search (an error). Pass settles the shape and then picks one of two routes: PassByDomains
 * answers from facts_, PassOnItsOwn writes the candidate out and resolves it. Both apply their
 * filters in the same order and share Allowed, QcusFree and Judged. The long route also feeds
 * facts_, by telling it which machines were newly asked. Whether eliminations are logged
 * influences the route as well as the output.
 */
#include "controller/placement/candidate_filters.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "controller/placement/qcu_attributes_check.h"
#include "fabric/partition/resolve_partition.h"

namespace qavo {
namespace {

// The partition definition that resolution checks: the candidate's QCUs and
// routings with one KXD per segment.
yorngrpc::PartitionSpec ResolutionSpec(const yorngrpc::PartitionSpec& candidate) {
  yorngrpc::PartitionSpec spec;
  spec.set_allocation_id(candidate.allocation_id());
  spec.set_cluster_id(candidate.cluster_id());
  spec.set_qculink_routing_type(candidate.qculink_routing_type());
  spec.set_gw_routing_type(candidate.gw_routing_type());
  *spec.mutable_qcus() = candidate.qcus();
  spec.set_num_qculink_segments(candidate.num_qculink_segments());
  // The KXD count is taken from the segment count, not from the candidate: a candidate of 2
  // segments is resolved with 2 KXDs whatever its own definition says.
  spec.set_num_kxds(candidate.num_qculink_segments());
  return spec;
}

}  // namespace

// The pointer returned leads into this object, so it must not be used after the object is moved or
// destroyed. A failed write-out is not remembered, and the next call tries again.
Result<const yorngrpc::PartitionSpec*> PassedCandidate::Spec() {
  if (!spec_) {
    Result<yorngrpc::PartitionSpec> spec = candidate_.Mapping().ToPartitionSpec(cluster_id_, owner_);
    if (!spec) return Fail(spec.error());
    spec_ = std::move(*spec);
  }
  return &*spec_;
}

// The resolve callback captures this, so the filters must stay at one address for as long as
// facts_ may call it; a copied or moved object would still call into the old one. The callback
// reads cluster_, which is initialised before facts_.
CandidateFilters::CandidateFilters(const SearchTerms& terms, const FilteredCluster& cluster, PlacementReads& reads,
                                   AttributeTables* tables, Yorn& yorn, const Logger& logger)
    : terms_(terms),
      cluster_(cluster),
      reads_(reads),
      tables_(tables),
      yorn_(yorn),
      logger_(logger),
      facts_(cluster.cluster, cluster.id.String(),
             {.requested = terms.allocation,
              .checks_free = !terms.request.all(),
              .reads = reads,
              .inspection = cluster.inspection,
              .tables = tables,
              .resolve = [this](int d) { return ResolveDomain(d); }}),
      records_(terms.debug_level >= 4) {}

void CandidateFilters::SetQuiet(bool quiet) {
  quiet_ = quiet;
  // Ending quiet brings the records back only at debug level 4 or above; below it they stay off
  // either way.
  records_ = !quiet && terms_.debug_level >= 4;
}

Result<std::optional<PassedCandidate>> CandidateFilters::Pass(const Context& ctx,
                                                              const fabric::PartitionCandidate& candidate) {
  const std::uint32_t size = terms_.request.partition_size();
  const std::uint32_t segments = terms_.request.num_qculink_segments();
  // A candidate of the wrong shape is eliminated whatever the filters
  // before the shape's say; only their records need to know which.
  const bool size_matches = size == 0 || candidate.Size() == static_cast<int>(size);
  const bool segments_match = segments == 0 || candidate.SegmentCount() == static_cast<int>(segments);
  if (!records_ && !(size_matches && segments_match)) return std::nullopt;
  // The shape is known to match on the short route, because records are off here and a mismatch
  // has already returned. PassByDomains therefore does not test it again.
  if (tables_ != nullptr && !records_ && facts_.Covers(candidate)) return PassByDomains(ctx, candidate);
  return PassOnItsOwn(ctx, candidate, size_matches, segments_match);
}

Result<std::optional<PassedCandidate>> CandidateFilters::PassByDomains(const Context& ctx,
                                                                       const fabric::PartitionCandidate& candidate) {
  const fabric::DomainSelection& domains = candidate.shape.domains;
  if (!facts_.InsideRequested(domains)) return std::nullopt;
  AllocationID owner = facts_.Owner(domains);
  if (!Allowed(owner)) return std::nullopt;
  // The domains tell of their owner's partitions only.
  std::optional<yorngrpc::PartitionSpec> spec;
  if (!terms_.request.all()) {
    // The facts can answer for a specified owner only. Without one, the candidate has to be
    // written out under the empty id and checked QCU by QCU, and that definition is handed on so
    // that Spec need not write it a second time.
    if (owner.IsSpecified()) {
      if (!facts_.QcusFree(domains)) return std::nullopt;
    } else {
      Result<yorngrpc::PartitionSpec> written = candidate.Mapping().ToPartitionSpec(cluster_.id, owner);
      if (!written) return Fail(written.error());
      if (!QcusFree(owner, *written)) return std::nullopt;
      spec = std::move(*written);
    }
  }
  // Resolution comes before readiness, as on the long route: a domain that cannot be resolved ends
  // the search even when its agents are not ready.
  if (const Error* unresolved = facts_.ResolutionError(domains)) return Fail(*unresolved);
  if (!facts_.Ready(domains)) return std::nullopt;
  // Attributes come last because this step may have to query machines, which a candidate
  // eliminated earlier should not cause.
  const Result<AttributeFindings> attributes = facts_.Attributes(ctx, domains);
  if (!attributes) return Fail(attributes.error());
  if (!Judged(attributes->Verdict())) return std::nullopt;
  // The result keeps references to the candidate and the cluster id, so both must outlive it.
  return PassedCandidate(candidate, cluster_.id, std::move(owner), std::move(spec));
}

Result<std::optional<PassedCandidate>> CandidateFilters::PassOnItsOwn(const Context& ctx,
                                                                      const fabric::PartitionCandidate& candidate,
                                                                      bool size_matches, bool segments_match) {
  std::optional<AllocationID> owner = OwnerOfAgents(candidate, size_matches, segments_match);
  // An empty optional means eliminated, whereas an unspecified owner is a value and goes on to
  // Allowed, where it passes only if the allowed set contains the text of the empty id.
  if (!owner || !Allowed(*owner)) return std::nullopt;
  Result<yorngrpc::PartitionSpec> spec = candidate.Mapping().ToPartitionSpec(cluster_.id, *owner);
  if (!spec) return Fail(spec.error());
  if (!terms_.request.all() && !QcusFree(*owner, *spec)) return std::nullopt;
  const Result<fabric::Partition> resolved =
      fabric::ResolvePartition(cluster_.message, ResolutionSpec(*spec), cluster_.inspection.infos);
  if (!resolved) return Fail(resolved.error());
  if (!std::ranges::all_of(resolved->GetAgentIDs(),
                           [this](const AgentID& agent) { return AgentReady(cluster_.inspection, agent); })) {
    if (records_) logger_.Debug4("eliminate_partition", "reason", "agents_not_ready");
    return std::nullopt;
  }
  const Result<AttributeVerdict> verdict = AttributesOf(ctx, *resolved);
  if (!verdict) return Fail(verdict.error());
  if (!Judged(*verdict)) return std::nullopt;
  return PassedCandidate(candidate, cluster_.id, std::move(*owner), std::move(*spec));
}

std::optional<AllocationID> CandidateFilters::OwnerOfAgents(const fabric::PartitionCandidate& candidate,
                                                            bool size_matches, bool segments_match) {
  // A candidate the cluster cannot map has no agents and lies in no
  // allocation.
  static const AgentIDs kNoAgents;
  const Result<AgentIDs> mapped = candidate.GetAgentIDs(cluster_.cluster);
  const AgentIDs& agents = mapped ? *mapped : kNoAgents;
  // A failed mapping is not an error of the search. With a requested allocation it eliminates the
  // candidate; without one, the empty agent list goes on to the shape checks and to FindOwner.
  if (terms_.allocation != nullptr && (!mapped || !terms_.allocation->ContainsAllAgents(agents))) {
    if (records_) {
      const auto& allocation_agents = terms_.allocation->spec->agent_ids();
      logger_.Debug4("eliminate_partition", "reason", "outside_allocation", "requested_allocation_id",
                     terms_.request.allocation_id(), "agents_in_requested_allocation",
                     std::vector<std::string>(allocation_agents.begin(), allocation_agents.end()),
                     "agents_in_partition", GetStringIDs(agents));
    }
    return std::nullopt;
  }
  // The shape is tested after the allocation so that the record names the first filter failed: a
  // candidate both outside the allocation and of the wrong size is logged as outside_allocation.
  if (!size_matches) {
    if (records_) {
      logger_.Debug4("eliminate_partition", "reason", "size_mismatch", "requested_size",
                     terms_.request.partition_size(), "partition_size", candidate.Size());
    }
    return std::nullopt;
  }
  if (!segments_match) {
    if (records_) {
      logger_.Debug4("eliminate_partition", "reason", "num_qcu_link_segments_mismatch",
                     "requested_num_qcu_link_segments", terms_.request.num_qculink_segments(),
                     "partition_num_qcu_link_segments", candidate.SegmentCount());
    }
    return std::nullopt;
  }
  return FindOwner(agents);
}

AllocationID CandidateFilters::FindOwner(const AgentIDs& agents) {
  const AllocationID owner = reads_.FindOwner(agents);
  if (!records_) return owner;
  const std::vector<std::string> texts = GetStringIDs(agents);
  const Result<AllocationStates>& allocations = reads_.Allocations();
  logger_.Debug4("partition_find_allocation_id", "agents_in_partition", texts, "find_agents_in_allocations",
                 allocations ? allocations->size() : 0);
  // An owned candidate gets this record and the one below, an ownerless one only the one below,
  // with the empty id's text in both fields.
  if (owner.IsSpecified()) {
    logger_.Debug4("partition_find_allocation_id", "agents_in_partition", texts, "agents_in_allocation",
                   owner.String());
  }
  logger_.Debug4("partition_find_allocation_id", "agents_in_partition", texts, "agents_in_allocation", owner.String(),
                 "allocation_id", owner.String());
  return owner;
}

bool CandidateFilters::Allowed(const AllocationID& owner) {
  if (terms_.allowed_allocations.Contains(owner.String())) return true;
  if (records_) {
    logger_.Debug4("filter_partition", "reason", "allocation_not_allowed", "allocation_id", owner.String(),
                   "allowed_allocations", terms_.allowed_allocations.ToSortedVector());
  }
  return false;
}

bool CandidateFilters::QcusFree(const AllocationID& owner, const yorngrpc::PartitionSpec& spec) {
  const Result<std::optional<HeldQcu>> held = reads_.FirstHeldQcu(owner, spec);
  // A failed lookup counts as not free: it eliminates this candidate, with the error in its
  // record, and does not end the search.
  if (held && !*held) return true;
  if (records_) {
    // Reaching this point with a successful lookup means that a held QCU was found, which is what
    // makes the double dereference valid.
    logger_.Debug4("eliminate_partition", "reason", "qcus_not_free", "error",
                   held ? QcuInUseError(spec.cluster_id(), **held) : held.error());
  }
  return false;
}

Result<AttributeVerdict> CandidateFilters::AttributesOf(const Context& ctx, const fabric::Partition& resolved) {
  if (tables_ == nullptr) {
    AttributeVerdict verdict = VerifyPartitionAttributes(ctx, yorn_, resolved);
    // A query the walk's end cut short says nothing of the partition.
    if (const std::optional<Error> ended = ctx.Err()) return Fail(*ended);
    return verdict;
  }
  const std::vector<MachineQcu> qcus = MachineQcusOf(resolved);
  AgentIDs agents;
  // One entry is added per QCU, so agents repeat; Ask removes the repeats. A partition of 16 QCUs
  // on 2 machines leads to at most 2 queries.
  for (const MachineQcu& qcu : qcus) agents.push_back(qcu.agent);
  const Result<AgentIDs> asked = tables_->Ask(ctx, agents);
  if (!asked) return Fail(asked.error());
  // Only the machines newly asked by this call are reported to facts_, not all those of the
  // candidate.
  facts_.NoteAsked(*asked);
  return tables_->Find(qcus).Verdict();
}

bool CandidateFilters::Judged(const AttributeVerdict& verdict) {
  // The notice depends on quiet_ and not on records_, so it also appears below debug level 4. The
  // error and the verdict are tested separately, so a verdict that carries an error may still
  // pass.
  if (verdict.error && !quiet_) logger_.Notice("qcu_attributes_not_verified", "what", *verdict.error);
  if (verdict.passed) return true;
  if (records_) logger_.Debug4("eliminate_partition", "reason", "qcu_attributes_not_verified");
  return false;
}

std::optional<Error> CandidateFilters::ResolveDomain(int d) const {
  const int size = static_cast<int>(cluster_.cluster.QcuLinkDomains()[static_cast<std::size_t>(d)].qcus.size());
  // The window runs from 0 to the domain's QCU count, so a domain of 16 QCUs is taken as {0, 16}.
  // The owner is left empty because ResolutionSpec copies no owner-dependent choice of its own.
  const fabric::PartitionCandidate whole{
      {fabric::DomainSelection::Run({d, 1}), fabric::Window{0, size}}, cluster_.routing, cluster_.gw_routing};
  const Result<yorngrpc::PartitionSpec> spec = whole.Mapping().ToPartitionSpec(cluster_.id, AllocationID());
  if (!spec) return spec.error();
  const Result<fabric::Partition> resolved =
      fabric::ResolvePartition(cluster_.message, ResolutionSpec(*spec), cluster_.inspection.infos);
  if (!resolved) return resolved.error();
  return std::nullopt;
}

}  // namespace qavo
