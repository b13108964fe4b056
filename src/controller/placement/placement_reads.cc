#include "controller/placement/placement_reads.h"

#include <string>

#include <fmt/format.h>

#include "base/text/quote.h"
#include "controller/placement/simple_partition_allocator.h"
#include "model/error_kinds.h"

namespace qavo {

const Result<AllocationStates>& PlacementReads::Allocations() {
  if (!allocations_) allocations_ = storage_.ListAllocations();
  return *allocations_;
}

AllocationID PlacementReads::FindOwner(const AgentIDs& agents) {
  const Result<AllocationStates>& allocations = Allocations();
  if (!allocations) return AllocationID();
  for (const auto& [id, allocation] : *allocations) {
    if (allocation.ContainsAllAgents(agents)) return id;
  }
  return AllocationID();
}

Result<void> PlacementReads::CheckQcusFree(const AllocationID& owner, const yorngrpc::PartitionSpec& candidate) {
  auto busy = busy_.find(owner);
  if (busy == busy_.end()) {
    const Result<AllocatedPartitionStates> stored = storage_.ListPartitions(owner);
    Result<BusyQcus> index = BusyQcus();
    if (!stored) {
      index = Fail(stored.error());
    } else {
      for (const auto& [id, partition] : *stored) {
        if (!partition.spec) continue;
        auto& keys = (*index)[partition.spec->cluster_id()];
        for (const yorngrpc::PartitionQcu& qcu : partition.spec->qcus()) {
          keys.insert_or_assign(QcuKey(qcu), id.partition_id);
        }
      }
    }
    busy = busy_.emplace(owner, std::move(index)).first;
  }
  if (!busy->second) return Fail(busy->second.error());
  const auto cluster = busy->second->find(candidate.cluster_id());
  if (cluster == busy->second->end()) return {};
  for (const yorngrpc::PartitionQcu& qcu : candidate.qcus()) {
    const auto holder = cluster->second.find(QcuKey(qcu));
    if (holder == cluster->second.end()) continue;
    return Fail(
        Error::Wrap(fmt::format("{}: cluster {} qculinkdomain {} qcu {} in use by partition {}",
                                ErrInvalidArgument.text(), Quote(candidate.cluster_id()),
                                qcu.qculink_domain_topology_id(), qcu.topology_id(), Quote(holder->second.String())),
                    Error::Of(ErrInvalidArgument)));
  }
  return {};
}

Result<void> PlacementReads::CheckAgentsFree(const yorngrpc::AllocationSpec& candidate) {
  const Result<AllocationStates>& allocations = Allocations();
  if (!allocations) return Fail(allocations.error());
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
