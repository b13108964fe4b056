// PartitionSearch walks the candidate partitions of the stored clusters
// for one request, cluster after cluster in identifier order and each
// cluster's candidates in their listing's order, puts each through the
// filters (candidate_filters.h) and hands every candidate that passes to
// the caller, who keeps it, counts it or ends the walk. It writes the
// search's records: the list of each cluster's candidates at debug level
// 3, the eliminations and each eligible candidate at level 4, the
// candidates a walk left out at its bound, and the number of eligible
// candidates at the end.
//
// What a search learns it keeps for its life: each cluster's one
// inspection and conversion, its domains' facts, the machines' attribute
// tables and the domains that left a walk on the way. A second walk of the
// same search (a relocation counts the eligible candidates first, then
// walks again to the one it takes) therefore meets the same candidates in
// the same order, asking no machine again; a quiet walk writes no record.
//
// A walk ends between two candidates once its context has ended (the
// caller left, its deadline passed, or the server stops), with that
// context's error; a candidate judged while it ended is handed to nobody.
// The machines' attribute queries derive from the walk's context too, so
// that its end ends them at once.
//
// Thread-safety: used by one thread at a time, under the partition
// controller's lock; the fabric core, the store and the logger must outlive
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "base/values/string_set.h"
#include "controller/placement/attribute_tables.h"
#include "controller/placement/candidate_filters.h"
#include "controller/placement/partition_placement_types.h"
#include "controller/placement/placement_reads.h"
#include "fabric/candidates/partition_candidates.h"
#include "fabric/cluster/cluster.h"
#include "logging/logger.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "qavoadmin.pb.h"
#include "storage/storage.h"
#include "yorn/yorn.h"

namespace qavo {

class PartitionSearch {
 public:
  // What the caller wants after a candidate it was handed.
  enum class Then { kNextCandidate, kNextCluster, kStop };
  using Visit = std::function<Result<Then>(PassedCandidate& candidate)>;

  PartitionSearch(Yorn& yorn, Storage& storage, const Logger& logger, CandidateSearchOptions options,
                  const yorngrpc::FindPartitionsRequest& request, const StringSet& allowed_allocations);
  PartitionSearch(const PartitionSearch&) = delete;
  PartitionSearch& operator=(const PartitionSearch&) = delete;
  ~PartitionSearch();

  // Walks under `ctx`, handing each candidate that passes to `visit`; the
  // number handed, or the error that ended the walk.
  Result<std::uint64_t> Walk(const Context& ctx, const Visit& visit, bool quiet = false);

  // Whether a walk passed over candidates unexamined, at its bound or on
  // a cluster of too many domains.
  bool cut_at_bound() const { return cut_at_bound_; }
  // The inspection of a cluster that a walk examined, or null.
  const AgentInspection* Inspection(const ClusterID& cluster) const;
  // How many machines were asked for their attributes.
  std::size_t machines_asked() const { return tables_.asked(); }

 private:
  struct ClusterWalk;

  // The stored clusters and the requested allocation, read once.
  Result<void> ReadStore();
  // The cluster's state, prepared at its first walk; nothing when the
  // search skips the cluster.
  Result<ClusterWalk*> Prepare(const Context& ctx, std::size_t index);
  // Walks one cluster; whether the walk goes on with the next.
  Result<bool> WalkCluster(const Context& ctx, ClusterWalk& cluster, const Visit& visit, bool quiet,
                           std::uint64_t& handed);
  // The "filter_partition" record of the candidates about to be walked.
  void RecordCandidates(const fabric::PartitionCandidates& candidates) const;

  Yorn& yorn_;
  Storage& storage_;
  const Logger& logger_;
  const CandidateSearchOptions options_;
  const yorngrpc::FindPartitionsRequest& request_;
  const fabric::RequestedShape shape_;  // the request's size and segment count
  const StringSet& allowed_;
  const int debug_level_;

  PlacementReads reads_;
  AttributeTables tables_;
  bool store_read_ = false;
  std::optional<AllocationState> allocation_;  // the requested one
  std::unique_ptr<SearchTerms> terms_;
  std::vector<std::pair<ClusterID, ClusterState>> clusters_;  // in identifier order
  std::vector<std::unique_ptr<ClusterWalk>> walks_;           // by cluster; null until prepared
  bool cut_at_bound_ = false;
};

}  // namespace qavo
