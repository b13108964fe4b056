/*
 * Answers membership and role questions from the stored definitions, lists the keys of allocation
 * maps, and compiles the OptionalMessage members for the record types. An absent definition counts
 * as having no agents, no allocations and no admin role.
 */
#include "model/records.h"

#include <algorithm>

#include "model/optional_message_impl.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo {

// These pair with the extern template declarations in records.h, which keep other files from
// instantiating the members themselves. A record with a new message type needs a line in both
// places.
template class OptionalMessage<yorngrpc::AgentSpec>;
template class OptionalMessage<yorngrpc::ClusterSpec>;
template class OptionalMessage<yorngrpc::AllocationSpec>;
template class OptionalMessage<yorngrpc::PartitionSpec>;
template class OptionalMessage<yorngrpc::UserSpec>;

bool AllocationState::ContainsAgent(const AgentID& agent) const {
  // has_value must come first, since spec-> on an absent definition would dereference null.
  return spec.has_value() && std::ranges::find(spec->agent_ids(), agent.String()) != spec->agent_ids().end();
}

bool AllocationState::ContainsAllAgents(const AgentIDs& agents) const {
  // With an absent definition this is still true for an empty list, and false as soon as one agent
  // is asked for. Each agent costs a scan of the whole list at worst.
  return std::ranges::all_of(agents, [this](const AgentID& agent) { return ContainsAgent(agent); });
}

bool UserState::IsAdmin() const { return spec.has_value() && spec->user_role() == yorngrpc::UR_ADMIN; }

bool UserState::HasAllocation(const AllocationID& allocation) const {
  return spec.has_value() &&
         std::ranges::find(spec->allocation_ids(), allocation.String()) != spec->allocation_ids().end();
}

std::vector<AllocationID> GetIDs(const AllocationStates& allocations) {
  std::vector<AllocationID> ids;
  ids.reserve(allocations.size());
  for (const auto& [id, allocation] : allocations) ids.push_back(id);
  return ids;
}

std::vector<std::string> GetStringIDs(const AllocationStates& allocations) {
  std::vector<std::string> ids;
  ids.reserve(allocations.size());
  // Walks the map as GetIDs does, so for an unchanged map both lists have the same order.
  for (const auto& [id, allocation] : allocations) ids.push_back(id.String());
  return ids;
}

}  // namespace qavo
