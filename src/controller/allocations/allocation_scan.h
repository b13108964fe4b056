// The scan of one cluster's candidate allocations, which FindAllocations
// makes cluster after cluster: each candidate, in the cluster's order, is
// logged at debug level 4 and kept when it has the requested size and no
// stored allocation holds any of its agents; the scan ends once the result
// holds the requested number of options, so the limit bounds each
// cluster's scan, not the whole list.
//
// A candidate's positions are written out only when it has the requested
// size (or the debug level logs it), and the candidates after the scan's
// end are never made: a search for the first few candidates of a large
// cluster costs what comes before them.
//
// Thread-safety: runs under the partition controller's lock, as the whole
// search does.
#pragma once

#include <vector>

#include "base/error/error.h"
#include "controller/placement/placement_reads.h"
#include "fabric/candidates/allocation_candidates.h"
#include "fabric/cluster/cluster.h"
#include "logging/logger.h"
#include "model/identifiers.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo {

// Appends to `found` the candidates of `candidates`, the listing of
// `cluster` (stored as `cluster_id`), that `request` takes; the error of
// writing a candidate's definition ends the scan.
Result<void> ScanAllocationCandidates(fabric::AllocationCandidates& candidates, const ClusterID& cluster_id,
                                      const fabric::Cluster& cluster, const yorngrpc::FindAllocationsRequest& request,
                                      PlacementReads& reads, const Logger& logger,
                                      std::vector<yorngrpc::AllocationSpec>& found);

}  // namespace qavo
