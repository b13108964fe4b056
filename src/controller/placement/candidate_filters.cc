#include "controller/placement/candidate_filters.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qavo {

CandidateFilters::CandidateFilters(const SearchTerms& terms, const fabric::Cluster& cluster,
                                   const ClusterID& cluster_id, PlacementReads& reads, const Logger& logger)
    : terms_(terms),
      cluster_(cluster),
      cluster_id_(cluster_id),
      reads_(reads),
      logger_(logger),
      facts_(cluster, cluster_id.String(), terms.allocation, !terms.request.all(), reads),
      records_(terms.debug_level >= 4) {}

Result<std::optional<yorngrpc::PartitionSpec>> CandidateFilters::Pass(const fabric::PartitionCandidate& candidate) {
  const std::uint32_t size = terms_.request.partition_size();
  const std::uint32_t segments = terms_.request.num_qculink_segments();
  // A candidate of the wrong shape is eliminated whatever the filters
  // before the shape's say; only their records need to know which.
  const bool size_matches = size == 0 || candidate.Size() == static_cast<int>(size);
  const bool segments_match = segments == 0 || candidate.SegmentCount() == static_cast<int>(segments);
  if (!records_ && !(size_matches && segments_match)) return std::nullopt;

  const bool by_domains = !records_ && facts_.Covers(candidate);
  const std::optional<AllocationID> owner =
      by_domains ? OwnerOfDomains(candidate) : OwnerOfAgents(candidate, size_matches, segments_match);
  if (!owner) return std::nullopt;
  if (!terms_.allowed_allocations.Contains(owner->String())) {
    if (records_) {
      logger_.Debug4("filter_partition", "reason", "allocation_not_allowed", "allocation_id", owner->String(),
                     "allowed_allocations", terms_.allowed_allocations.ToSortedVector());
    }
    return std::nullopt;
  }
  // The domains tell of their owner's partitions only.
  const bool free_by_domains = by_domains && owner->IsSpecified();
  if (free_by_domains && !terms_.request.all() && !facts_.QcusFree(candidate.shape.domains)) return std::nullopt;

  Result<yorngrpc::PartitionSpec> spec = candidate.Mapping().ToPartitionSpec(cluster_id_, *owner);
  if (!spec) return Fail(spec.error());
  if (!free_by_domains && !terms_.request.all() && !QcusFree(*owner, *spec)) return std::nullopt;
  return std::move(*spec);
}

std::optional<AllocationID> CandidateFilters::OwnerOfDomains(const fabric::PartitionCandidate& candidate) {
  if (!facts_.InsideRequested(candidate.shape.domains)) return std::nullopt;
  return facts_.Owner(candidate.shape.domains);
}

std::optional<AllocationID> CandidateFilters::OwnerOfAgents(const fabric::PartitionCandidate& candidate,
                                                            bool size_matches, bool segments_match) {
  // A candidate the cluster cannot map has no agents and lies in no
  // allocation.
  static const AgentIDs kNoAgents;
  const Result<AgentIDs> mapped = candidate.GetAgentIDs(cluster_);
  const AgentIDs& agents = mapped ? *mapped : kNoAgents;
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
  if (!size_matches) {
    logger_.Debug4("eliminate_partition", "reason", "size_mismatch", "requested_size", terms_.request.partition_size(),
                   "partition_size", candidate.Size());
    return std::nullopt;
  }
  if (!segments_match) {
    logger_.Debug4("eliminate_partition", "reason", "num_qcu_link_segments_mismatch", "requested_num_qcu_link_segments",
                   terms_.request.num_qculink_segments(), "partition_num_qcu_link_segments", candidate.SegmentCount());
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
  if (owner.IsSpecified()) {
    logger_.Debug4("partition_find_allocation_id", "agents_in_partition", texts, "agents_in_allocation",
                   owner.String());
  }
  logger_.Debug4("partition_find_allocation_id", "agents_in_partition", texts, "agents_in_allocation", owner.String(),
                 "allocation_id", owner.String());
  return owner;
}

bool CandidateFilters::QcusFree(const AllocationID& owner, const yorngrpc::PartitionSpec& spec) {
  const Result<std::optional<HeldQcu>> held = reads_.FirstHeldQcu(owner, spec);
  if (held && !*held) return true;
  if (records_) {
    logger_.Debug4("eliminate_partition", "reason", "qcus_not_free", "error",
                   held ? QcuInUseError(spec.cluster_id(), **held) : held.error());
  }
  return false;
}

}  // namespace qavo
