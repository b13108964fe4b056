/*
 * Answers questions about domains from their QCU lists, leaving the agent order to the
 * distinct-agent collectors.
 */
#include "fabric/cluster/qcu_link_domain.h"

#include "fabric/cluster/distinct_agents.h"

namespace qavo::fabric {

AgentIDs QcuLinkDomain::GetAgentIDs() const { return DistinctAgentIDs::Of(qcus); }

std::vector<AgentDetails> QcuLinkDomain::GetAgentDetails() const { return DistinctAgents::Of(qcus).details; }

std::optional<int> UniformDomainSize(const std::vector<QcuLinkDomain>& domains) {
  if (domains.empty()) return std::nullopt;
  const QcuLinkDomain& first = domains.front();
  for (const QcuLinkDomain& domain : domains) {
    // Comparing with the first domain is enough: domains that all equal it also equal each other.
    if (domain.qcus.size() != first.qcus.size() || domain.topology != first.topology) return std::nullopt;
  }
  return static_cast<int>(first.qcus.size());
}

}  // namespace qavo::fabric
