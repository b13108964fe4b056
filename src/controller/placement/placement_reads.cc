/*
 * Answers placement's questions about owners, busy QCUs and taken agents from indexes built at
 * first use. Allocations are held once for FindOwner and CheckAgentsFree, and held QCUs are
 * indexed per owner for FirstHeldQcu. Nothing refreshes these, so an object must not be used past
 * a change to the store that it should see.
 */
#include "controller/placement/placement_reads.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text/quote.h"
#include "model/error_kinds.h"

namespace qavo {

Error QcuInUseError(std::string_view cluster_id, const HeldQcu& held) {
  return Error::Wrap(fmt::format("{}: cluster {} qculinkdomain {} qcu {} in use by partition {}",
                                 ErrInvalidArgument.text(), Quote(cluster_id), held.qcu->qculink_domain_topology_id(),
                                 held.qcu->topology_id(), Quote(held.holder->String())),
                     Error::Of(ErrInvalidArgument));
}

// A failed read fills the optional too, so later calls return the same error without asking the
// store again.
const Result<AllocationStates>& PlacementReads::Allocations() {
  if (!allocations_) allocations_ = storage_.ListAllocations();
  return *allocations_;
}

// The first match in the map's order wins. Callers cannot tell an unreadable store from a missing
// owner here; Allocations() gives the error.
AllocationID PlacementReads::FindOwner(const AgentIDs& agents) {
  const Result<AllocationStates>& allocations = Allocations();
  if (!allocations) return AllocationID();
  for (const auto& [id, allocation] : *allocations) {
    if (allocation.ContainsAllAgents(agents)) return id;
  }
  return AllocationID();
}

// One listing of an owner's partitions serves all clusters: the index is split by cluster id, and
// later questions about that owner are plain lookups.
Result<const HeldQcus*> PlacementReads::QcusHeldBy(const AllocationID& owner, const std::string& cluster_id) {
  auto held = held_.find(owner);
  if (held == held_.end()) {
    const Result<AllocatedPartitionStates> stored = storage_.ListPartitions(owner);
    Result<HeldByCluster> index = HeldByCluster();
    if (!stored) {
      index = Fail(stored.error());
    } else {
      for (const auto& [id, partition] : *stored) {
        if (!partition.spec) continue;
        HeldQcus& keys = (*index)[partition.spec->cluster_id()];
        for (const yorngrpc::PartitionQcu& qcu : partition.spec->qcus()) {
          // Should two partitions list the same QCU, the one met last is named as its holder.
          keys.insert_or_assign(KeyOf(qcu), id.partition_id);
        }
      }
    }
    // Failures are stored as well. Pointers handed out earlier survive this insertion, because an
    // unordered_map does not move its elements when it grows.
    held = held_.emplace(owner, std::move(index)).first;
  }
  if (!held->second) return Fail(held->second.error());
  // One shared empty map stands for a cluster where the owner holds nothing, so a successful
  // answer is never null.
  static const HeldQcus kNone;
  const auto cluster = held->second->find(cluster_id);
  return cluster == held->second->end() ? &kNone : &cluster->second;
}

// Follows the candidate's own QCU order. The result points into `candidate` and into the kept
// index, so it must not outlive either.
Result<std::optional<HeldQcu>> PlacementReads::FirstHeldQcu(const AllocationID& owner,
                                                            const yorngrpc::PartitionSpec& candidate) {
  const Result<const HeldQcus*> held = QcusHeldBy(owner, candidate.cluster_id());
  if (!held) return Fail(held.error());
  for (const yorngrpc::PartitionQcu& qcu : candidate.qcus()) {
    const auto holder = (*held)->find(KeyOf(qcu));
    if (holder != (*held)->end()) return HeldQcu{&qcu, &holder->second};
  }
  return std::nullopt;
}

Result<void> PlacementReads::CheckAgentsFree(const yorngrpc::AllocationSpec& candidate) {
  const Result<AllocationStates>& allocations = Allocations();
  if (!allocations) return Fail(allocations.error());
  // The set of taken agents is gathered once, so each further candidate costs one lookup per agent
  // instead of a pass over the allocations.
  if (!allocated_agents_) {
    allocated_agents_.emplace();
    for (const auto& [id, allocation] : *allocations) {
      if (!allocation.spec) continue;
      allocated_agents_->insert(allocation.spec->agent_ids().begin(), allocation.spec->agent_ids().end());
    }
  }
  for (const std::string& agent : candidate.agent_ids()) {
    if (!allocated_agents_->contains(agent)) continue;
    return Fail(
        Error::Wrap(fmt::format("{}: agent {} is already in an allocation", ErrInvalidArgument.text(), Quote(agent)),
                    Error::Of(ErrInvalidArgument)));
  }
  return {};
}

}  // namespace qavo
