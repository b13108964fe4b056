/*
 * Reduces a list of QCUs to its agents in one walk, with Add deciding for both collectors whether
 * an agent is new.
 */
#include "fabric/cluster/distinct_agents.h"

#include <utility>

namespace qavo::fabric {

AgentIDs DistinctAgentIDs::Of(const std::vector<QcuID>& qcus) {
  DistinctAgentIDs agents;
  for (const QcuID& qcu : qcus) agents.Add(qcu);
  return std::move(agents).Take();
}

bool DistinctAgentIDs::Add(const QcuID& qcu) {
  AgentID id = qcu.AgentID();
  // The set stores a copy, which leaves the id free to be moved into the list below.
  if (!seen_.insert(id).second) return false;
  ids_.push_back(std::move(id));
  return true;
}

DistinctAgents DistinctAgents::Of(const std::vector<QcuID>& qcus) {
  DistinctAgentIDs ids;
  std::vector<AgentDetails> details;
  for (const QcuID& qcu : qcus) {
    if (ids.Add(qcu)) details.push_back(qcu.Info());
  }
  return {std::move(ids).Take(), std::move(details)};
}

}  // namespace qavo::fabric
