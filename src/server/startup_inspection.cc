/*
 * Asks the agents at most twice and keeps the merged answers in inspection_. Infos does the first
 * asking on demand; AskAgainFor, called after a resolve, does the second only if an agent that was
 * down could matter.
 */
#include "server/startup_inspection.h"

#include <algorithm>
#include <ranges>
#include <utility>

#include "qavoadmin.pb.h"

namespace qavo {

const fabric::AgentInfos& StartupInspection::Infos() {
  if (!inspection_) inspection_ = yorn_.InspectAgents(Context::Background());
  return inspection_->infos;
}

// Needs inspection_ to be set. An agent without a status does not count as down.
bool StartupInspection::WasDown(const AgentID& agent) const {
  const auto status = inspection_->statuses.find(agent);
  return status != inspection_->statuses.end() && !status->second.up();
}

bool StartupInspection::AskAgainFor(const Result<fabric::Partition>& resolved) {
  if (asked_again_ || !inspection_) return false;
  const auto was_down = [this](const AgentID& agent) { return WasDown(agent); };
  // A resolved partition depends on its own agents only; a failed one may have failed because of
  // any agent that was down.
  const bool may_change = resolved ? std::ranges::any_of(resolved->GetAgentIDs(), was_down)
                                   : std::ranges::any_of(inspection_->statuses | std::views::keys, was_down);
  if (!may_change) return false;
  asked_again_ = true;
  AgentInspection again = yorn_.InspectAgents(Context::Background());
  for (auto& [agent, status] : again.statuses) {
    // Only a change from down to up is merged, so a good first answer is never replaced by a later
    // failure.
    if (!status.up() || !WasDown(agent)) continue;
    inspection_->infos.insert_or_assign(agent, std::move(again.infos[agent]));
    inspection_->statuses.insert_or_assign(agent, std::move(status));
  }
  return true;
}

}  // namespace qavo
