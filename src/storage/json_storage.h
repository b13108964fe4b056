// JsonStorage is the state store: the Storage operations on the JSON state
// document of a StateSource, normally the state file (state_file.h).
//
// Every listing is one read of the document and every change one update of
// it, which checks the record rules below and is stored whole or not at all;
// the few look-ups that need several reads take them one after the other,
// so a change may land between them. The rules the changes keep:
// - an agent is named by at most one cluster and listed by at most one
//   allocation; an allocation's agents all belong to one cluster;
// - nothing is removed while something refers to it: an agent named by a
//   cluster, a cluster named by a partition or whose agents are allocated,
//   an allocation listed by a user or holding partitions;
// - every allocation has its own table of partitions, made and removed with
//   it; a partition is keyed by (allocation, partition);
// - a user's allocations exist and are kept in ascending byte order.
// Renames change no reference to the renamed agent or cluster.
//
// Migrate runs the whole step from one schema version to the next on one
// copy of the document, with every rule above, and stores the result in one
// update: a step that fails leaves the stored document as it was.
//
// Thread-safety: every operation may be called from any number of threads at
// once, as far as the source allows (StateFile does).
#pragma once

#include <memory>

#include "logging/logger.h"
#include "storage/state_source.h"
#include "storage/storage.h"

namespace qavo {

class JsonStorage final : public Storage {
 public:
  JsonStorage(std::unique_ptr<StateSource> state, LoggerPtr logger);

  Result<void> DeleteAgent(const AgentID& agent) override;
  Result<void> DeleteAllocation(const AllocationID& allocation) override;
  Result<void> DeleteCluster(const ClusterID& cluster) override;
  Result<void> DeletePartition(const AllocationPartitionID& partition) override;
  Result<void> DeleteUser(const UserID& user) override;
  Result<std::vector<AllocationPartitionID>> FindAllocatedPartitionsByID(const UserID& user,
                                                                         const PartitionID& partition) override;
  Result<std::vector<AllocationPartitionID>> GetAllocationIDsForPartition(const PartitionID& partition) override;
  Result<UserState> GetUser(const UserID& user) override;
  Result<std::uint32_t> GetVersion() override;
  Result<void> InsertAgent(const AgentID& id, const AgentState& agent) override;
  Result<void> InsertAllocation(const AllocationID& id, const AllocationState& allocation) override;
  Result<void> InsertCluster(const ClusterID& id, const ClusterState& cluster) override;
  Result<void> InsertPartition(const AllocationPartitionID& id, const PartitionState& partition) override;
  Result<void> InsertUser(const UserID& id, const UserState& user) override;
  Result<AgentStates> ListAgents() override;
  Result<AllocatedPartitionStates> ListAllPartitions() override;
  Result<AllocationStates> ListAllocations() override;
  Result<ClusterStates> ListClusters() override;
  Result<AllocatedPartitionStates> ListPartitions(const AllocationID& allocation) override;
  Result<StoredPartitionRecords> ReadPartitionsOf(std::span<const AllocationID> allocations) override;
  StateRevision Revision() override;
  Result<AllocationStates> ListUserAllocations(const UserID& user) override;
  Result<UserStates> ListUsers() override;
  Result<std::vector<std::string>> Migrate(std::uint32_t target) override;
  Result<void> RenameAgent(const AgentID& current, const AgentID& renamed) override;
  Result<void> RenameCluster(const ClusterID& current, const ClusterID& renamed) override;
  Result<void> UpdateAllocation(const AllocationID& id, const AgentIDs& agents_to_add,
                                const AgentIDs& agents_to_remove) override;
  Result<void> UpdatePartition(const AllocationPartitionID& id, const PartitionState& partition) override;
  Result<void> UpdatePartitionReadyState(const AllocationPartitionID& id,
                                         yorngrpc::PartitionReadyState ready_state) override;
  Result<void> UpdatePartitionRelocatableFlag(const AllocationPartitionID& id, bool relocatable) override;
  Result<void> UpdateUser(const UserID& id, const UserState& user) override;

 private:
  const std::unique_ptr<StateSource> state_;
  const LoggerPtr logger_;
};

}  // namespace qavo
