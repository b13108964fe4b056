// Allocation placement of the record table: the search for free candidate
// allocations over the stored clusters, and the choice of the allocation to
// create for an explicit list of agents or for a size.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/async/context.h"
#include "controller/allocations/allocation_scan.h"
#include "controller/allocations/simple_allocation_allocator.h"
#include "controller/placement/placement_log_texts.h"
#include "controller/placement/placement_lookups.h"
#include "controller/placement/placement_reads.h"
#include "controller/records/async_controller.h"
#include "fabric/cluster/cluster.h"
#include "fabric/cluster/convert_cluster.h"
#include "logging/debug_level.h"
#include "model/error_builders.h"
#include "model/error_kinds.h"

namespace qavo {
namespace {

// Sorts a copy, so two agent lists can be compared whatever order they were given in, and the spec
// itself stays unchanged. Repeated agents are kept and count in the comparison.
std::vector<std::string> SortedAgents(const yorngrpc::AllocationSpec& spec) {
  std::vector<std::string> agents(spec.agent_ids().begin(), spec.agent_ids().end());
  std::ranges::sort(agents);
  return agents;
}

}  // namespace

// Candidates from each cluster searched gather in one list. An error from any of them ends the
// whole search, and what was already found is dropped.
Result<std::vector<yorngrpc::AllocationSpec>> AsyncController::FindAllocations(
    const yorngrpc::FindAllocationsRequest& request) {
  Result<ClusterStates> clusters = storage_.ListClusters();
  if (!clusters) return Fail(clusters.error());
  if (clusters->empty()) return Fail(Error("no clusters configured"));

  const ClusterID requested(request.cluster_id());
  const int size = static_cast<int>(request.allocation_size());
  PlacementReads reads(storage_);
  std::vector<yorngrpc::AllocationSpec> found;
  // The stored states are moved out here, so clusters must not be read after this line.
  for (const auto& [cluster_id, cluster_state] : SortedClusters(std::move(*clusters))) {
    // Without a valid requested id every cluster is searched. The skip comes before the
    // inspection, so clusters that were not asked for cost no agent calls.
    if (requested.IsValid() && cluster_id != requested) continue;
    const AgentInspection inspection = yorn_.InspectAgents(Context::Background());
    const Result<fabric::Cluster> cluster =
        fabric::ConvertToYornCluster(ClusterMessage(cluster_id, cluster_state), inspection.infos);
    if (!cluster) return Fail(cluster.error());
    // This check runs only once a cluster has matched and converted. A size of 0 with an unknown
    // cluster id therefore ends in the no-free-allocations error below instead.
    if (size == 0) return Fail(ErrAllocationSizeMissing());
    // A cluster that is too small is passed over, not an error, since a later one may still fit: a
    // request for 128 skips a cluster of 64.
    if (cluster->GetSize() < size) {
      logger_->Debug4("eliminate_allocation", "requested_cluster_id", requested.String(), "requested_size", size,
                      "cluster_size", cluster->GetSize(), "cluster_id", cluster_id.String());
      continue;
    }
    fabric::AllocationCandidates candidates = cluster->AllocationMappings();
    if (Result<void> scanned =
            ScanAllocationCandidates(candidates, cluster_id, *cluster, request, reads, *logger_, found);
        !scanned) {
      return Fail(scanned.error());
    }
  }
  // The arguments are built before the logger is called, so this guard saves turning every
  // candidate into text when the level is lower.
  if (GetDebugVerbosityLevel() >= 4) {
    logger_->Debug4("find_allocations", "eligible_allocations", MessageLogTexts(found));
  }
  if (found.empty()) return Fail(ErrNoFreeAllocationsWithSize(size, requested));
  return found;
}

// Both request forms become one search. An explicit agent list gives only a size and leaves the
// cluster unset, so all stored clusters are searched.
Result<yorngrpc::AllocationSpec> AsyncController::CreateAllocation(const yorngrpc::CreateAllocationRequest& request) {
  const bool explicit_agents = request.has_allocation();
  yorngrpc::FindAllocationsRequest search;
  std::string allocation_id;
  if (explicit_agents) {
    const int agents = request.allocation().spec().agent_ids_size();
    // Three listed agents give a search for 4 * 3 = 12 QCUs.
    search.set_allocation_size(static_cast<std::uint32_t>(kQcusPerAgent * agents));
    allocation_id = request.allocation().id();
  } else {
    search.set_cluster_id(request.requirements().cluster_id());
    search.set_allocation_size(request.requirements().size());
    allocation_id = request.requirements().id();
  }

  Result<std::vector<yorngrpc::AllocationSpec>> candidates = FindAllocations(search);
  if (!candidates) return Fail(candidates.error());
  logger_->Notice("request_new_allocation", "allocation_id", allocation_id, "eligible_allocations",
                  MessageLogTexts(*candidates));
  if (explicit_agents) {
    const std::vector<std::string> requested = SortedAgents(request.allocation().spec());
    // Keeps only candidates with exactly the requested agents: a request for b, a matches a
    // candidate a, b but not a, b, c. If none is left, the allocator below reports the failure.
    std::erase_if(*candidates, [&](yorngrpc::AllocationSpec& candidate) {
      std::vector<std::string> agents = SortedAgents(candidate);
      *candidate.mutable_agent_ids() = {agents.begin(), agents.end()};
      return agents != requested;
    });
  }

  const Result<AllocationStates> stored = storage_.ListAllocations();
  if (!stored) return Fail(stored.error());
  std::vector<yorngrpc::Allocation> existing;
  for (const auto& [id, state] : *stored) {
    yorngrpc::Allocation& allocation = existing.emplace_back();
    allocation.set_id(id.String());
    // A state without a spec still counts as existing but holds no agents, so it blocks no
    // candidate.
    if (state.spec) *allocation.mutable_spec() = *state.spec;
  }
  logger_->Notice("request_new_allocation", "allocation_id", allocation_id, "nbr_available_allocations",
                  candidates->size(), "nbr_existing_allocations", existing.size());
  logger_->Notice("request_new_allocation", "allocation_id", allocation_id, "size", search.allocation_size());

  // The candidates are moved away here, so their count has to be logged before this.
  const SimpleAllocationAllocator allocator(std::move(*candidates), existing);
  return allocator.AllocateAllocation(static_cast<int>(search.allocation_size()), ClusterID(search.cluster_id()));
}

}  // namespace qavo
