// AgentRegistry is the fabric core's ordered list of agent connections, in
// the order they were added. API handlers add, rename and remove agents
// while background tasks and fan-outs read the list.
//
// Readers copy what they need (a snapshot of the connections, one lookup)
// under the shared lock and call the agents after releasing it, so a slow
// agent never holds up a change of the list. Changes take the lock
// exclusively; the only agent operations made under it are the local ones
// (ID, SetID), never a remote call. An agent is closed outside it: closing
// drops its connection, which takes a while, and agents closed side by side
// do not wait for one another.
//
// Identifiers are expected to be unique; lookups take the first match.
//
// Thread-safety: every method may be called from any thread at any time.
#pragma once

#include <functional>
#include <map>
#include <shared_mutex>
#include <vector>

#include "agent/agent.h"
#include "base/error/error.h"
#include "model/agent_id.h"

namespace qavo {

class AgentRegistry {
 public:
  void Append(AgentPtr agent);
  // Closes the first agent named `id` and removes it; a failed close leaves
  // it in place and is returned. "agent not found: %s" when none is named
  // so. An agent closed meanwhile by another caller is closed once more,
  // which does nothing, and removed once.
  Result<void> CloseAndRemove(const AgentID& id);
  // Renames every agent named `current`.
  void Rename(const AgentID& current, const AgentID& renamed);
  // Takes every agent out of the registry, leaving it empty.
  std::vector<AgentPtr> TakeAll();

  // The agents in registry order.
  std::vector<AgentPtr> Snapshot() const;
  // Their ids in registry order.
  AgentIDs ListIDs() const;
  // The first agent named `id`, or null.
  AgentPtr Find(const AgentID& id) const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<AgentPtr> agents_;  // guarded by mu_
};

}  // namespace qavo
