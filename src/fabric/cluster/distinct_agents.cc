#include "fabric/cluster/distinct_agents.h"

#include <unordered_set>
#include <utility>

namespace qavo::fabric {

DistinctAgents DistinctAgents::Of(const std::vector<QcuID>& qcus) {
  DistinctAgents agents;
  std::unordered_set<AgentID> seen;
  for (const QcuID& qcu : qcus) {
    AgentID id = qcu.AgentID();
    if (!seen.insert(id).second) continue;
    agents.ids.push_back(std::move(id));
    agents.details.push_back(qcu.Info());
  }
  return agents;
}

}  // namespace qavo::fabric
