/*
 * Pulls candidates one at a time and puts each through the cheapest test first: size, then writing
 * its definition, then the check of its agents against the store. Survivors are appended to the
 * caller's list.
 */
#include "controller/allocations/allocation_scan.h"

#include <optional>
#include <utility>

#include "controller/placement/placement_log_texts.h"
#include "logging/debug_level.h"

namespace qavo {

Result<void> ScanAllocationCandidates(fabric::AllocationCandidates& candidates, const ClusterID& cluster_id,
                                      const fabric::Cluster& cluster, const yorngrpc::FindAllocationsRequest& request,
                                      PlacementReads& reads, const Logger& logger,
                                      std::vector<yorngrpc::AllocationSpec>& found) {
  const int size = static_cast<int>(request.allocation_size());
  // Read once per scan; it also spares building the mapping text for each candidate when nothing
  // would log it.
  const bool logs_candidates = GetDebugVerbosityLevel() >= 4;
  while (const std::optional<fabric::AllocationCandidate> candidate = candidates.Next()) {
    if (logs_candidates) {
      logger.Debug4("filter_allocation", "requested_size", size, "requested_cluster_id", request.cluster_id(),
                    "cluster_id", cluster_id.String(), "allocation", MappingLogText(candidate->Mapping()),
                    "allocation_size", candidate->Size());
    }
    if (candidate->Size() != size) {
      if (logs_candidates) {
        logger.Debug4("eliminate_allocation", "reason", "size_mismatch", "requested_size", size, "allocation_size",
                      candidate->Size());
      }
      continue;
    }
    Result<yorngrpc::AllocationSpec> spec = candidate->Mapping().ToAllocationSpec(cluster_id, cluster);
    // Candidates appended before the error stay in the caller's list.
    if (!spec) return Fail(spec.error());
    if (!reads.CheckAgentsFree(*spec)) {
      logger.Debug4("eliminate_allocation", "reason", "agents_not_free");
      continue;
    }
    found.push_back(std::move(*spec));
    // A limit of 0 means no limit. With 10, the scan stops right after the tenth append, before
    // Next makes another candidate.
    if (request.max_num_options() != 0 && found.size() >= request.max_num_options()) break;
  }
  return {};
}

}  // namespace qavo
