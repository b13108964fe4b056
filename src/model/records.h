// The stored records of agents, clusters, allocations, partitions and users,
// and the maps that hold them. Each record keeps the entity's definition
// as the client API's schema message, plus the few fields that only the
// controller keeps; the state store writes the members under their names.
//
// A definition may be absent (OptionalMessage: the records name the
// schema messages without their generated code). Beside it, `spec_empty_lists` keeps which of
// its lists were set empty rather than never set: the state file tells []
// from null, and a record read and written again keeps the difference.
//
// The maps have no order: what lists their keys lists them in no fixed
// order.
//
// Thread-safety: plain values; the store hands out fresh copies.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "model/agent_id.h"
#include "model/identifiers.h"
#include "model/optional_message.h"
#include "schema/plain_json.h"

// The client API's messages (qavoadmin.pb.h, qavouser.pb.h).
namespace yorngrpc {
class AgentSpec;
class AllocationSpec;
class ClusterSpec;
class PartitionSpec;
class UserSpec;
enum PartitionReadyState : int;
}  // namespace yorngrpc

namespace qavo {

extern template class OptionalMessage<yorngrpc::AgentSpec>;
extern template class OptionalMessage<yorngrpc::ClusterSpec>;
extern template class OptionalMessage<yorngrpc::AllocationSpec>;
extern template class OptionalMessage<yorngrpc::PartitionSpec>;
extern template class OptionalMessage<yorngrpc::UserSpec>;

struct AgentState {
  OptionalMessage<yorngrpc::AgentSpec> spec;
  EmptyLists spec_empty_lists;

  // Whether `spec` is absent.
  bool IsInvalid() const { return !spec.has_value(); }
};

struct ClusterState {
  OptionalMessage<yorngrpc::ClusterSpec> spec;
  EmptyLists spec_empty_lists;
};

struct AllocationState {
  OptionalMessage<yorngrpc::AllocationSpec> spec;
  EmptyLists spec_empty_lists;

  // Whether `agent` is, byte for byte, one of `spec`'s agents.
  bool ContainsAgent(const AgentID& agent) const;
  // Whether every agent of `agents` is; true for an empty list.
  bool ContainsAllAgents(const AgentIDs& agents) const;
};

struct PartitionState {
  OptionalMessage<yorngrpc::PartitionSpec> spec;
  EmptyLists spec_empty_lists;
  // PS_UNDEFINED, the enumeration's zero, until set.
  yorngrpc::PartitionReadyState ready_state{};
  // The controller does not reset this partition automatically.
  bool disable_auto_reset = false;
  // The QCUoF server version recorded for the partition.
  std::string qcuof_server_version;
  bool relocatable = false;
};

struct UserState {
  OptionalMessage<yorngrpc::UserSpec> spec;
  EmptyLists spec_empty_lists;
  // The hash of the user's access key, never the key itself.
  std::string access_key_hash;

  // Whether `spec`'s role is UR_ADMIN.
  bool IsAdmin() const;
  // Whether `allocation` is, byte for byte, one of `spec`'s
  // allocations.
  bool HasAllocation(const AllocationID& allocation) const;
};

using AgentStates = std::unordered_map<AgentID, AgentState>;
using AllocationStates = std::unordered_map<AllocationID, AllocationState>;
// The partitions of one allocation.
using PartitionStates = std::unordered_map<PartitionID, PartitionState>;
// Partitions across allocations.
using AllocatedPartitionStates = std::unordered_map<AllocationPartitionID, PartitionState>;

std::vector<AllocationID> GetIDs(const AllocationStates& allocations);
std::vector<std::string> GetStringIDs(const AllocationStates& allocations);

}  // namespace qavo
