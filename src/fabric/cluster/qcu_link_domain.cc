#include "fabric/cluster/qcu_link_domain.h"

#include "fabric/cluster/distinct_agents.h"

namespace qavo::fabric {

AgentIDs QcuLinkDomain::GetAgentIDs() const { return DistinctAgents::Of(Qcus).ids; }

std::vector<AgentDetails> QcuLinkDomain::GetAgentDetails() const { return DistinctAgents::Of(Qcus).details; }

std::optional<int> UniformDomainSize(const std::vector<QcuLinkDomain>& domains) {
  if (domains.empty()) return std::nullopt;
  const QcuLinkDomain& first = domains.front();
  for (const QcuLinkDomain& domain : domains) {
    if (domain.Qcus.size() != first.Qcus.size() || domain.Topology != first.Topology) return std::nullopt;
  }
  return static_cast<int>(first.Qcus.size());
}

}  // namespace qavo::fabric
