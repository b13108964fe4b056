// JsonStorage: the allocation records and their tables of partitions.
#include <algorithm>
#include <utility>

#include "model/error_builders.h"
#include "storage/json_storage.h"
#include "storage/record_log_texts.h"
#include "storage/record_views.h"
#include "storage/storage_errors.h"

namespace qavo {

Result<void> JsonStorage::InsertAllocation(const AllocationID& id, const AllocationState& allocation) {
  const Result<void> changed = state_->Update([&](StateDocument& document) -> Result<void> {
    if (id.IsInvalid()) return Fail(ErrAllocationNameIsInvalid(id));
    if (document.allocations.contains(id)) return Fail(ErrAllocationAlreadyExists(id));
    // Besides checking the agents, this gives the cluster they share, which is stored with the
    // allocation below.
    const Result<ClusterID> cluster = CheckAgentsForAllocation(document, AgentsOfAllocation(allocation));
    if (!cluster) return Fail(cluster.error());
    // The caller's record is const, so the cluster is set on a copy. It overwrites any cluster the
    // caller named: the agents decide.
    AllocationState stored = allocation;
    if (!stored.spec) stored.spec.emplace();
    stored.spec->set_cluster_id(cluster->String());
    document.allocations.emplace(id, std::move(stored));
    // Assigns even if a table is already stored under this identifier, so a new allocation starts
    // without partitions.
    document.partitions.insert_or_assign(id, StoredPartitions{});
    return {};
  });
  if (!changed) return Fail(ErrAllocationFailedToInsert(id, changed.error()));
  return {};
}

Result<void> JsonStorage::DeleteAllocation(const AllocationID& allocation) {
  // The errors of this update go to the caller as they are, without the outer error that the
  // insert and the update of an allocation add.
  return state_->Update([&](StateDocument& document) -> Result<void> {
    if (!document.allocations.contains(allocation)) return Fail(ErrAllocationNotFound(allocation));
    for (const auto& [user, record] : document.users) {
      if (record.HasAllocation(allocation)) return Fail(ErrAllocationInUseByUser(allocation, user));
    }
    const auto partitions = document.partitions.find(allocation);
    // A missing table counts as an empty one and does not stop the removal.
    if (partitions != document.partitions.end() && !partitions->second.empty()) {
      return Fail(ErrAllocationHasPartitions(allocation, partitions->second.size()));
    }
    document.allocations.erase(allocation);
    // The table goes in the same update as the record, so that neither is stored without the
    // other.
    document.partitions.erase(allocation);
    return {};
  });
}

Result<void> JsonStorage::UpdateAllocation(const AllocationID& id, const AgentIDs& agents_to_add,
                                           const AgentIDs& agents_to_remove) {
  const Result<void> changed = state_->Update([&](StateDocument& document) -> Result<void> {
    const auto allocation = document.allocations.find(id);
    if (allocation == document.allocations.end()) return Fail(ErrAllocationNotFound(id));
    if (const Result<ClusterID> checked = CheckAgentsForAllocation(document, agents_to_add); !checked) {
      return Fail(checked.error());
    }
    // Kept unchanged beside the working list, because removals are checked against what was stored
    // before this call. With [a, b] stored, adding c and removing a gives [b, c]; adding c and
    // removing c fails, as c was not stored.
    const AgentIDs stored = AgentsOfAllocation(allocation->second);
    AgentIDs agents = stored;
    agents.insert(agents.end(), agents_to_add.begin(), agents_to_add.end());
    for (const AgentID& agent : agents_to_remove) {
      if (std::ranges::find(stored, agent) == stored.end()) return Fail(ErrAgentNotFound(agent));
      // An agent named twice in the removals passes the check above both times, but the second
      // time it is no longer in the working list and nothing is erased.
      if (const auto found = std::ranges::find(agents, agent); found != agents.end()) agents.erase(found);
    }
    // The record is touched only from here on, after the last check that can refuse, so a refused
    // change leaves it as it was.
    AllocationState& record = allocation->second;
    if (!record.spec) record.spec.emplace();
    // The list is rebuilt whole: the agents that stay come first in their stored order, the added
    // ones after them.
    record.spec->clear_agent_ids();
    for (const AgentID& agent : agents) record.spec->add_agent_ids(agent.String());
    // A list that the removals emptied is still a list: written [].
    if (agents.empty()) record.spec_empty_lists.Add("agent_ids");
    return {};
  });
  if (!changed) return Fail(ErrAllocationFailedToUpdate(id, changed.error()));
  return {};
}

Result<AllocationStates> JsonStorage::ListAllocations() {
  const Result<StateSnapshot> document = state_->Read();
  if (!document) return Fail(ErrAllocationsFailedToList(document.error()));
  return AllocationStates((*document)->allocations.begin(), (*document)->allocations.end());
}

Result<AllocationStates> JsonStorage::ListUserAllocations(const UserID& user) {
  const Result<StateSnapshot> snapshot = state_->Read();
  if (!snapshot) return Fail(ErrUserAllocationsFailedToList(user, snapshot.error()));
  // Refers into the snapshot, which has to stay alive until the records are copied out.
  const StateDocument& document = **snapshot;
  const auto record = document.users.find(user);
  if (record == document.users.end()) return Fail(ErrUserNotFound(user));
  AllocationStates allocations;
  // A user without a definition has no allocations to list and gets an empty result, not an error.
  if (record->second.spec) {
    for (const std::string& id : record->second.spec->allocation_ids()) {
      const auto stored = document.allocations.find(AllocationID(id));
      // An allocation that is not stored is listed without definition.
      allocations[AllocationID(id)] = stored != document.allocations.end() ? stored->second : AllocationState{};
    }
  }
  // Only the successful path is logged, hence the fixed null error.
  logger_->Debug2("ListUserAllocations", "user_id", user.String(), "is_admin", record->second.IsAdmin(), "allocations",
                  SortedKeyTexts(allocations), "error", nullptr);
  return allocations;
}

}  // namespace qavo
