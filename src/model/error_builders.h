// The system's standard messages about agents, clusters, allocations,
// partitions and users. Each builder makes the exact text and wraps what
// the message stands for, so callers test the result with `Is`:
//
//   ErrAgentNotFound(AgentID("a1"))   -> agent "a1" is unknown   (ErrEntityIsNotFound)
//   ErrAgentFailedToInsert(id, cause) -> can't insert agent "a1": <cause>
//
// A message that opens with a kind's text but wraps a cause ("can't insert
// agent "a1": <cause>", "can't list agents: <cause>") only names that kind:
// the result is of its cause's kinds, not of the named one.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "model/agent_id.h"
#include "model/identifiers.h"

namespace qavo {

// The most bytes of an identifier that a message echoes: identifiers are
// unbounded, status messages are not.
inline constexpr std::size_t kMaxEchoedIDBytes = 256;

// `id` the way messages show an identifier: quoted, and cut to
// kMaxEchoedIDBytes followed by "..." when longer.
std::string QuotedID(std::string_view id);

// Agents.
Error ErrAgentNotFound(const AgentID& agent);
Error ErrAgentAlreadyExists(const AgentID& agent);
Error ErrAgentNameIsInvalid(const AgentID& agent);
Error ErrAgentStateIsInvalid(const AgentID& agent);
Error ErrAgentFailedToInsert(const AgentID& agent, const Error& cause);
Error ErrAgentFailedToRemove(const AgentID& agent, const Error& cause);
Error ErrAgentFailedToRename(const AgentID& agent, const AgentID& new_agent, const Error& cause);
Error ErrAgentsFailedToList(const Error& cause);
// "a1,a2 not reachable" for the identifiers' texts, each cut as QuotedID
// cuts.
Error ErrAgentsNotReachable(const std::vector<std::string>& agents);
Error ErrAgentAlreadyInCluster(const AgentID& agent, const ClusterID& cluster);
Error ErrAgentInAllocation(const AgentID& agent, const AllocationID& allocation, const ClusterID& cluster);
Error ErrAgentNotInCluster(const AgentID& agent, const ClusterID& cluster);

// Clusters.
Error ErrClusterNotFound(const ClusterID& cluster);
Error ErrClusterAlreadyExists(const ClusterID& cluster);
Error ErrClusterNameIsInvalid(const ClusterID& cluster);
Error ErrClusterFailedToInsert(const ClusterID& cluster, const Error& cause);
Error ErrClusterFailedToRemove(const ClusterID& cluster, const Error& cause);
Error ErrClusterFailedToRename(const ClusterID& cluster, const ClusterID& new_cluster, const Error& cause);
Error ErrClustersFailedToList(const Error& cause);
Error ErrClusterNotEmpty(const ClusterID& cluster, const PartitionID& partition);
Error ErrClusterTestIsRunning(const ClusterID& cluster);

// Allocations.
Error ErrAllocationNotFound(const AllocationID& allocation);
Error ErrAllocationAlreadyExists(const AllocationID& allocation);
Error ErrAllocationNameIsInvalid(const AllocationID& allocation);
Error ErrAllocationFailedToInsert(const AllocationID& allocation, const Error& cause);
Error ErrAllocationFailedToUpdate(const AllocationID& allocation, const Error& cause);
Error ErrAllocationsFailedToList(const Error& cause);
Error ErrAllocationSizeMissing();
Error ErrAllocationSizeIsNegative(std::int64_t size);
// The cluster clause is left out when `cluster` is empty.
Error ErrNoFreeAllocationsWithSize(std::int64_t size, const ClusterID& cluster);

// Partitions.
Error ErrPartitionNotFound(const PartitionID& partition);
Error ErrPartitionAlreadyExists(const PartitionID& partition);
Error ErrPartitionNameIsInvalid(const PartitionID& partition);
Error ErrPartitionIsNotActive(const PartitionID& partition);
Error ErrAllocatedPartitionFailedToInsert(const AllocationPartitionID& partition, const Error& cause);
Error ErrAllocatedPartitionFailedToUpdate(const AllocationPartitionID& partition, const Error& cause);
Error ErrAllPartitionsFailedToList(const Error& cause);
Error ErrAllocatedPartitionsFailedToList(const AllocationID& allocation, const Error& cause);
// Of no kind.
Error ErrPartitionInCluster(const PartitionID& partition, const ClusterID& cluster);
// Of no kind.
Error ErrPartitionNotUnique(const PartitionID& partition, int allocations);
// The allocation clause is left out when `allocation` is empty.
Error ErrPartitionAlreadyExistsInAllocation(const PartitionID& partition, const AllocationID& allocation);
Error ErrPartitionCannotBeCreatedWithAgentsOutsidePartition(const PartitionID& partition,
                                                            const AllocationID& allocation);
Error ErrPartitionRequirementsMissingAllocationID();
Error ErrPartitionRequirementsMissingSize();
Error ErrPartitionSizeIsNegative(std::int64_t size);
// The allocation clause is left out when `allocation` is empty.
Error ErrNoFreePartitionsWithSize(std::int64_t size, const AllocationID& allocation);

// Users.
Error ErrUserNotFound(const UserID& user);
Error ErrUserAlreadyExists(const UserID& user);
Error ErrUserNameIsInvalid(const UserID& user);
Error ErrUserFailedToInsert(const UserID& user, const Error& cause);
Error ErrUsersFailedToList(const Error& cause);
Error ErrUserAllocationsFailedToList(const UserID& user, const Error& cause);
Error ErrUserAlreadyInAllocation(const UserID& user, const AllocationID& allocation);
Error ErrUserNotInAllocation(const UserID& user, const AllocationID& allocation);
Error ErrUserHasNoAllocation(const UserID& user);
Error ErrUserFailedToRemoveOwnID();

// A request of type `message_name` that is absent:
// "is invalid: *protos.CreateAgentRequest request is nil".
Error ErrProtoRequestIsNil(std::string_view message_name);

// The same for the generated request type Request.
template <typename Request>
Error ErrProtoRequestIsNil() {
  return ErrProtoRequestIsNil(Request::descriptor()->name());
}

}  // namespace qavo
