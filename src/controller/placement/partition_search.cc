/*
 * Runs one placement request over the stored clusters. Walk reads the store on first use, then
 * takes each cluster's prepared state in turn and lets WalkCluster draw candidates, judge them
 * with the cluster's filters and hand the passing ones to the visitor, whose answer steers the
 * walk. The prepared states sit in walks_, in step with clusters_, and outlive a walk. Since a
 * domain leaving changes which candidates follow, the points at which domains left are kept there
 * too, and a repeated walk replays them.
 */
#include "controller/placement/partition_search.h"

#include <string>
#include <utility>

#include "controller/placement/placement_log_texts.h"
#include "controller/placement/placement_lookups.h"
#include "fabric/cluster/convert_cluster.h"
#include "logging/debug_level.h"
#include "schema/message_text.h"

namespace qavo {

// What a search keeps of one cluster between its walks.
struct PartitionSearch::ClusterWalk {
  ClusterID id;
  yorngrpc::Cluster message;
  AgentInspection inspection;
  // Stays empty for a cluster that the search skips, which is how Prepare recognises one on a
  // later walk.
  std::optional<fabric::Cluster> cluster;
  std::unique_ptr<FilteredCluster> filtered;
  std::unique_ptr<CandidateFilters> filters;
  // Whether the switched ring's subsets take only the domains that can
  // pass, and those in which groups.
  bool pruned = false;
  // The default lets every domain in; Prepare replaces it only where it sets `pruned`.
  fabric::DomainGroups groups = {fabric::kEveryDomain};
  // The domains that left the walk, each after the candidate of that
  // ordinal (from 1), as the first walk that reached it found them; a later
  // walk follows them, so that it meets the same candidates.
  std::vector<std::pair<std::uint64_t, fabric::DomainMask>> leaves;
  // The highest ordinal judged so far by any walk. Up to it leaves are replayed, beyond it they
  // are recorded.
  std::uint64_t walked_up_to = 0;
};

// The request and the allowed allocations are kept as references, so the caller must keep both
// alive and unchanged as long as the search.
PartitionSearch::PartitionSearch(Yorn& yorn, Storage& storage, const Logger& logger, CandidateSearchOptions options,
                                 const yorngrpc::FindPartitionsRequest& request, const StringSet& allowed_allocations)
    : yorn_(yorn),
      storage_(storage),
      logger_(logger),
      options_(options),
      request_(request),
      shape_{request.partition_size(), request.num_qculink_segments()},
      allowed_(allowed_allocations),
      debug_level_(GetDebugVerbosityLevel()),
      reads_(storage),
      tables_(yorn) {}

// Defined here because destroying walks_ needs the complete ClusterWalk, which the header only
// declares.
PartitionSearch::~PartitionSearch() = default;

// store_read_ is set only at the end, so after a failure the next Walk reads again. The requested
// allocation comes first: its error is reported before that of an empty cluster list.
Result<void> PartitionSearch::ReadStore() {
  const AllocationID requested(request_.allocation_id());
  if (requested.IsSpecified()) {
    Result<AllocationState> found = LookupAllocation(storage_, requested);
    if (!found) return Fail(found.error());
    allocation_ = std::move(*found);
  }
  Result<ClusterStates> clusters = storage_.ListClusters();
  if (!clusters) return Fail(clusters.error());
  if (clusters->empty()) return Fail(Error("no clusters configured"));
  clusters_ = SortedClusters(std::move(*clusters));
  walks_.resize(clusters_.size());
  // The terms receive a pointer into allocation_, or null when the request names no allocation, so
  // allocation_ must be filled before this and left in place afterwards.
  terms_ = std::make_unique<SearchTerms>(
      SearchTerms{request_, allocation_ ? &*allocation_ : nullptr, allowed_, debug_level_, !options_.prune_domains});
  store_read_ = true;
  return {};
}

// Gives one of three answers: an error, which ends the search; null, for a cluster to skip; or the
// state to walk. Ready and skipped clusters are both remembered in walks_, while an error leaves
// the slot null, so that a later walk prepares the cluster afresh.
Result<PartitionSearch::ClusterWalk*> PartitionSearch::Prepare(const Context& ctx, std::size_t index) {
  if (walks_[index] != nullptr) return walks_[index]->cluster ? walks_[index].get() : nullptr;
  const auto& [cluster_id, cluster_state] = clusters_[index];
  auto walk = std::make_unique<ClusterWalk>();
  walk->id = cluster_id;
  // A requested allocation confines the search to its own cluster; the others are skipped before
  // any agent is inspected. An allocation stored without a spec matches no cluster, so the search
  // then hands out nothing.
  if (allocation_ && (!allocation_->spec || allocation_->spec->cluster_id() != cluster_id.String())) {
    walks_[index] = std::move(walk);
    return nullptr;
  }
  // One inspection serves every candidate of the cluster.
  walk->inspection = yorn_.InspectAgents(ctx);
  // The inspection itself reports no error, so one that the context's end may have cut short must
  // be dropped here instead of being kept for later walks.
  if (const std::optional<Error> ended = ctx.Err()) return Fail(*ended);
  walk->message = ClusterMessage(cluster_id, cluster_state);
  Result<fabric::Cluster> cluster = fabric::ConvertToYornCluster(walk->message, walk->inspection.infos);
  if (!cluster) return Fail(cluster.error());
  const std::uint32_t size = request_.partition_size();
  // A cluster that is too small is no error, as another may be large enough: a request for 16 QCUs
  // passes over a cluster of 8. This must precede the routing choices, whose failure ends the
  // whole search. A size of 0 skips nothing.
  if (size != 0 && cluster->GetSize() < static_cast<int>(size)) {
    walks_[index] = std::move(walk);
    return nullptr;
  }
  const Result<fabric::QcuLinkDomainRouting> routing =
      cluster->GetQculinkRoutingType(request_.qculink_routing_type(), size, request_.num_qculink_segments());
  if (!routing) return Fail(routing.error());
  const Result<fabric::GatewayRouting> gw_routing = cluster->GetGwRoutingType(request_.gw_routing_type(), size);
  if (!gw_routing) return Fail(gw_routing.error());
  // The order matters: the filtered cluster is built from the cluster in its final place, the
  // filters from the filtered cluster, and the groups below from the filters' facts.
  walk->cluster = std::move(*cluster);
  walk->filtered = std::make_unique<FilteredCluster>(
      FilteredCluster{walk->id, walk->message, *walk->cluster, *routing, *gw_routing, walk->inspection});
  walk->filters = std::make_unique<CandidateFilters>(*terms_, *walk->filtered, reads_,
                                                     options_.prune_domains ? &tables_ : nullptr, yorn_, logger_);
  // Only the switched ring's subsets are many enough to be worth
  // narrowing to the domains whose candidates can pass; their groups look
  // at every domain, so they are formed only where the subsets are walked.
  if (options_.prune_domains &&
      fabric::PartitionCandidates::WalksSubsets(*walk->cluster, *routing, *gw_routing, shape_)) {
    walk->pruned = true;
    walk->groups = walk->filters->facts().Groups(allowed_);
  }
  walks_[index] = std::move(walk);
  return walks_[index].get();
}

// The count runs across clusters and includes the candidate at which the visitor stopped: stopping
// at the third one handed over returns 3. An error discards the count.
Result<std::uint64_t> PartitionSearch::Walk(const Context& ctx, const Visit& visit, bool quiet) {
  if (!store_read_) {
    if (Result<void> read = ReadStore(); !read) return Fail(read.error());
  }
  std::uint64_t handed = 0;
  for (std::size_t index = 0; index < clusters_.size(); ++index) {
    Result<ClusterWalk*> cluster = Prepare(ctx, index);
    if (!cluster) return Fail(cluster.error());
    if (*cluster == nullptr) continue;
    const Result<bool> goes_on = WalkCluster(ctx, **cluster, visit, quiet, handed);
    if (!goes_on) return Fail(goes_on.error());
    if (!*goes_on) break;
  }
  if (!quiet) logger_.Debug3("find_partitions", "nbr_eligible_partitions", handed);
  return handed;
}

Result<bool> PartitionSearch::WalkCluster(const Context& ctx, ClusterWalk& walk, const Visit& visit, bool quiet,
                                          std::uint64_t& handed) {
  CandidateFilters& filters = *walk.filters;
  filters.SetQuiet(quiet);
  // Each walk lists the candidates anew from the same shape and groups, so an ordinal means the
  // same candidate in every walk as long as the leaves are replayed.
  fabric::PartitionCandidates candidates =
      walk.cluster->PartitionMappings(walk.filtered->routing, walk.filtered->gw_routing, shape_, walk.groups);
  // Must come before the first Next, as the record starts from wherever the listing stands.
  if (!quiet && debug_level_ >= 3) RecordCandidates(candidates);

  std::uint64_t ordinal = 0;
  std::size_t followed = 0;  // the leaves of an earlier walk passed
  bool goes_on = true;
  while (const std::optional<fabric::PartitionCandidate> candidate = candidates.Next()) {
    if (const std::optional<Error> ended = ctx.Err()) return Fail(*ended);
    ++ordinal;
    Result<std::optional<PassedCandidate>> passed = filters.Pass(ctx, *candidate);
    if (!passed) return Fail(passed.error());
    // A context that ended while the candidate was judged ends the walk:
    // the candidate is handed to nobody.
    if (const std::optional<Error> ended = ctx.Err()) return Fail(*ended);
    // Suppose a first walk stops at candidate 5, with a domain having left after candidate 3. The
    // second walk repeats that leave at 3, takes nothing new up to 5, and records leaves again
    // from 6 on. This has to run before rejected candidates are skipped below, or a leave found
    // while rejecting one would be missed.
    if (walk.pruned) {
      if (ordinal > walk.walked_up_to) {
        walk.walked_up_to = ordinal;
        if (const fabric::DomainMask leaving = filters.facts().TakeLeaving(); leaving != 0) {
          walk.leaves.emplace_back(ordinal, leaving);
          candidates.Leave(leaving);
        }
      } else {
        // Leaves are appended in rising ordinal order, so a single forward pass through them is
        // enough.
        for (; followed < walk.leaves.size() && walk.leaves[followed].first <= ordinal; ++followed) {
          candidates.Leave(walk.leaves[followed].second);
        }
      }
    }
    if (!*passed) continue;
    ++handed;
    if (!quiet && debug_level_ >= 4) {
      const Result<const yorngrpc::PartitionSpec*> spec = (*passed)->Spec();
      if (!spec) return Fail(spec.error());
      logger_.Debug4("add_eligible_partition", MessageText(**spec));
    }
    const Result<Then> then = visit(**passed);
    if (!then) return Fail(then.error());
    if (*then == Then::kNextCluster) break;
    if (*then == Then::kStop) {
      goes_on = false;
      break;
    }
  }
  // Every way out of the walk passes here, so that what it passed over
  // unexamined is logged whichever way it ended.
  for (const Warning& warning : candidates.warnings()) {
    // Set on a quiet walk as well, which only holds back the log record, and never reset.
    cut_at_bound_ = true;
    if (!quiet) logger_.Warn("partition_candidates_left_out", "cluster_id", walk.id.String(), "what", warning.String());
  }
  return goes_on;
}

// Puts texts to the first RecordList::kEntries candidates and only counts the rest: of 2500, 1000
// are written out and 1500 counted.
void PartitionSearch::RecordCandidates(const fabric::PartitionCandidates& candidates) const {
  RecordList listed;
  // Draws from a copy, so that the caller's listing still stands at its first candidate.
  fabric::PartitionCandidates first = candidates;
  while (listed.told() < RecordList::kEntries) {
    const std::optional<fabric::PartitionCandidate> candidate = first.Next();
    if (!candidate) break;
    listed.Add([&] { return MappingLogText(candidate->Mapping()); });
  }
  listed.AddUntold(candidates.Count() - listed.told());
  logger_.Debug3("filter_partition", "allocation", request_.allocation_id(), "requested_size",
                 request_.partition_size(), "requested_num_qcu_link_segments", request_.num_qculink_segments(),
                 "nbr_partitions", listed.Value());
}

// The pointer stays valid for the search's life, since a filled slot is never replaced.
const AgentInspection* PartitionSearch::Inspection(const ClusterID& cluster) const {
  for (const std::unique_ptr<ClusterWalk>& walk : walks_) {
    if (walk != nullptr && walk->id == cluster) return &walk->inspection;
  }
  return nullptr;
}

}  // namespace qavo
