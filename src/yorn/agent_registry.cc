/*
 * Keeps the agent list behind one shared mutex; readers copy pointers out under the shared lock,
 * so the agents they hold outlive removal from the list.
 */
#include "yorn/agent_registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace qavo {
namespace {

auto Named(const AgentID& id) {
  return [&id](const AgentPtr& agent) { return agent->ID() == id; };
}

}  // namespace

void AgentRegistry::Append(AgentPtr agent) {
  std::unique_lock lock(mu_);
  agents_.push_back(std::move(agent));
}

Result<void> AgentRegistry::CloseAndRemove(const AgentID& id) {
  const AgentPtr agent = Find(id);
  if (!agent) return Fail(Error(fmt::format("agent not found: {}", id)));
  // Runs without the lock; `agent` keeps the connection object alive even if another caller
  // removes it meanwhile.
  if (Result<void> closed = agent->Close(); !closed) return closed;
  std::unique_lock lock(mu_);
  // Matches the pointer, not the id: a rename during the close cannot spare the agent, and one
  // already removed erases nothing.
  std::erase(agents_, agent);
  return {};
}

void AgentRegistry::Rename(const AgentID& current, const AgentID& renamed) {
  std::unique_lock lock(mu_);
  for (const AgentPtr& agent : agents_) {
    if (agent->ID() == current) agent->SetID(renamed);
  }
}

std::vector<AgentPtr> AgentRegistry::TakeAll() {
  std::unique_lock lock(mu_);
  return std::exchange(agents_, {});
}

std::vector<AgentPtr> AgentRegistry::Snapshot() const {
  std::shared_lock lock(mu_);
  return agents_;
}

AgentIDs AgentRegistry::ListIDs() const {
  std::shared_lock lock(mu_);
  AgentIDs ids;
  ids.reserve(agents_.size());
  for (const AgentPtr& agent : agents_) ids.push_back(agent->ID());
  return ids;
}

AgentPtr AgentRegistry::Find(const AgentID& id) const {
  std::shared_lock lock(mu_);
  const auto agent = std::ranges::find_if(agents_, Named(id));
  // The pointer is copied while the lock is still held, so a concurrent removal cannot invalidate
  // the iterator first.
  return agent == agents_.end() ? nullptr : *agent;
}

}  // namespace qavo
