// Storage is the operation list of the state store: every agent, cluster,
// allocation, partition and API user of the controller, and the schema
// version of the document that holds them. The service layer and the
// partition controller reach the stored state only through it.
//
// Each operation sees the stored document as it is at that moment, changes
// made from outside included, and each change is applied to it whole or not
// at all. Listings return fresh maps that the caller owns, but for
// ReadPartitionsOf, which returns the stored records in place.
//
// Errors name the entity and wrap the error kinds of model/error_kinds.h;
// most operations put their own message around them ("can't insert agent
// "a1": ..."), which names a kind without being of it, so callers test the
// inner kind.
//
// Thread-safety: implementations allow every operation to be called from
// any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "model/agent_id.h"
#include "model/identifiers.h"
#include "model/records.h"
#include "storage/state_revision.h"

namespace qavo {

// The schema version that this build writes and serves.
inline constexpr std::uint32_t kStorageVersion = 6;

using ClusterStates = std::unordered_map<ClusterID, ClusterState>;
using UserStates = std::unordered_map<UserID, UserState>;

// The stored document (storage/state_document.h).
struct StateDocument;

// Stored partitions read in place rather than copied: the records as the
// document keeps them, the document, which stays as it is while held (a
// change to the state file makes a new one), and the revision it was read
// at.
struct StoredPartitionRecords {
  std::shared_ptr<const StateDocument> snapshot;
  std::vector<const std::pair<const PartitionID, PartitionState>*> records;
  StateRevision revision = kNoRevision;
};

class Storage {
 public:
  virtual ~Storage() = default;

  virtual Result<void> DeleteAgent(const AgentID& agent) = 0;
  virtual Result<void> DeleteAllocation(const AllocationID& allocation) = 0;
  virtual Result<void> DeleteCluster(const ClusterID& cluster) = 0;
  virtual Result<void> DeletePartition(const AllocationPartitionID& partition) = 0;
  virtual Result<void> DeleteUser(const UserID& user) = 0;
  // The keys of `partition` in the allocations that `user` may use: every
  // allocation for an administrator, else those listed for the user.
  virtual Result<std::vector<AllocationPartitionID>> FindAllocatedPartitionsByID(const UserID& user,
                                                                                 const PartitionID& partition) = 0;
  // The keys of `partition` in every allocation that holds it.
  virtual Result<std::vector<AllocationPartitionID>> GetAllocationIDsForPartition(const PartitionID& partition) = 0;
  virtual Result<UserState> GetUser(const UserID& user) = 0;
  virtual Result<std::uint32_t> GetVersion() = 0;
  virtual Result<void> InsertAgent(const AgentID& id, const AgentState& agent) = 0;
  virtual Result<void> InsertAllocation(const AllocationID& id, const AllocationState& allocation) = 0;
  virtual Result<void> InsertCluster(const ClusterID& id, const ClusterState& cluster) = 0;
  virtual Result<void> InsertPartition(const AllocationPartitionID& id, const PartitionState& partition) = 0;
  virtual Result<void> InsertUser(const UserID& id, const UserState& user) = 0;
  virtual Result<AgentStates> ListAgents() = 0;
  virtual Result<AllocatedPartitionStates> ListAllPartitions() = 0;
  virtual Result<AllocationStates> ListAllocations() = 0;
  virtual Result<ClusterStates> ListClusters() = 0;
  virtual Result<AllocatedPartitionStates> ListPartitions(const AllocationID& allocation) = 0;
  // Every stored partition of `allocations`, from one read of the document
  // and without copying it, in ascending byte order of partition identifier
  // (an identifier stored in several allocations once for each, in
  // ascending order of allocation). Fails when an allocation is not stored
  // ("can't list partitions in allocation "al9": allocation "al9" is
  // unknown") or the document cannot be read (named after the first
  // allocation).
  virtual Result<StoredPartitionRecords> ReadPartitionsOf(std::span<const AllocationID> allocations) = 0;
  // The revision of the stored document as a read now finds it
  // (storage/state_revision.h): while it stays the same, so does every
  // record. kNoRevision when the source tells none or cannot be read.
  virtual StateRevision Revision() = 0;
  // The allocations listed for `user`, whatever its role.
  virtual Result<AllocationStates> ListUserAllocations(const UserID& user) = 0;
  virtual Result<UserStates> ListUsers() = 0;
  // Brings the stored schema forward by one version, to `target`, and
  // returns the warnings for the operator.
  virtual Result<std::vector<std::string>> Migrate(std::uint32_t target) = 0;
  virtual Result<void> RenameAgent(const AgentID& current, const AgentID& renamed) = 0;
  virtual Result<void> RenameCluster(const ClusterID& current, const ClusterID& renamed) = 0;
  virtual Result<void> UpdateAllocation(const AllocationID& id, const AgentIDs& agents_to_add,
                                        const AgentIDs& agents_to_remove) = 0;
  virtual Result<void> UpdatePartition(const AllocationPartitionID& id, const PartitionState& partition) = 0;
  virtual Result<void> UpdatePartitionReadyState(const AllocationPartitionID& id,
                                                 yorngrpc::PartitionReadyState ready_state) = 0;
  virtual Result<void> UpdatePartitionRelocatableFlag(const AllocationPartitionID& id, bool relocatable) = 0;
  virtual Result<void> UpdateUser(const UserID& id, const UserState& user) = 0;
};

using StoragePtr = std::unique_ptr<Storage>;

}  // namespace qavo
