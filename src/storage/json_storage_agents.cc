// JsonStorage: the agent records.
#include <utility>

#include "model/error_builders.h"
#include "storage/json_storage.h"
#include "storage/record_views.h"
#include "storage/storage_errors.h"

namespace qavo {
namespace {

// Whether the two agents are reached at the same host (byte for byte) and
// port; an agent without a definition has the empty host and port 0.
bool SameAgentAddress(const AgentState& a, const AgentState& b) {
  // Two agents without a definition therefore count as having the same address, and the second is
  // refused on insert.
  const yorngrpc::AgentSpec& x = a.spec ? *a.spec : yorngrpc::AgentSpec::default_instance();
  const yorngrpc::AgentSpec& y = b.spec ? *b.spec : yorngrpc::AgentSpec::default_instance();
  return x.host() == y.host() && x.port() == y.port();
}

}  // namespace

Result<void> JsonStorage::InsertAgent(const AgentID& id, const AgentState& agent) {
  const Result<void> changed = state_->Update([&](StateDocument& document) -> Result<void> {
    if (id.IsInvalid()) return Fail(ErrAgentNameIsInvalid(id));
    if (document.agents.contains(id)) return Fail(ErrAgentAlreadyExists(id));
    // Every stored agent is compared, as the map is keyed by name and not by address; the error
    // names the agent that holds it.
    for (const auto& [other, stored] : document.agents) {
      if (SameAgentAddress(stored, agent)) return Fail(ErrAgentAddressTaken(other));
    }
    document.agents.emplace(id, agent);
    return {};
  });
  // Refusals of the checks above and failures of the source leave the same way, carried inside the
  // insert error.
  if (!changed) return Fail(ErrAgentFailedToInsert(id, changed.error()));
  return {};
}

Result<void> JsonStorage::DeleteAgent(const AgentID& agent) {
  const Result<void> changed = state_->Update([&](StateDocument& document) -> Result<void> {
    if (!document.agents.contains(agent)) return Fail(ErrAgentNotFound(agent));
    // Allocations are not searched: by the store's rules an allocated agent belongs to a cluster,
    // so this test stops its removal too.
    const std::map<AgentID, ClusterID> cluster_of = ClusterOfEachAgent(document);
    if (const auto cluster = cluster_of.find(agent); cluster != cluster_of.end()) {
      return Fail(ErrAgentAlreadyInCluster(agent, cluster->second));
    }
    document.agents.erase(agent);
    return {};
  });
  if (!changed) return Fail(ErrAgentFailedToRemove(agent, changed.error()));
  return {};
}

Result<void> JsonStorage::RenameAgent(const AgentID& current, const AgentID& renamed) {
  const Result<void> changed = state_->Update([&](StateDocument& document) -> Result<void> {
    // Tested before the record is taken out, so that a refusal leaves the map whole. Renaming a
    // stored agent to its own name is refused here as well.
    if (document.agents.contains(renamed)) return Fail(ErrAgentAlreadyExists(renamed));
    // Taking out the map node lets the key change without copying the state; an empty node means
    // that no such agent is stored.
    auto record = document.agents.extract(current);
    if (record.empty()) return Fail(ErrAgentNotFound(current));
    record.key() = renamed;
    // Cannot meet an equal key, since the new name was found free above.
    document.agents.insert(std::move(record));
    return {};
  });
  if (!changed) return Fail(ErrAgentFailedToRename(current, renamed, changed.error()));
  return {};
}

Result<AgentStates> JsonStorage::ListAgents() {
  const Result<StateSnapshot> document = state_->Read();
  if (!document) return Fail(ErrAgentsFailedToList(document.error()));
  // The records are copied, so the list does not depend on the snapshot after the return.
  return AgentStates((*document)->agents.begin(), (*document)->agents.end());
}

}  // namespace qavo
