// QcuLinkDomain is one QCU-link domain of a cluster: the QCUs cabled chip to
// chip, in the order the QCU-link chains run (a QCU's position in `qcus` is
// its topology id), with the domain's cabling and the cluster's platform.
//
// The domain's agent order is the order in which its agents' QCUs first
// appear; lists that pair the machines of two domains pair the agents at the
// same position of this order.
//
// Thread-safety: a plain value; concurrent reads are safe.
#pragma once

#include <optional>
#include <vector>

#include "fabric/cluster/qcu_id.h"
#include "fabric/cluster/topology.h"
#include "model/agent_details.h"
#include "model/agent_id.h"
#include "model/platform.h"

namespace qavo::fabric {

struct QcuLinkDomain {
  QcuLinkDomainTopology topology = QcuLinkDomainTopology::UNDEFINED;
  std::vector<QcuID> qcus;
  qavo::Platform platform = qavo::Platform::UNSUPPORTED;

  // The distinct agents of `qcus` in first-seen order, compared by exact
  // text.
  AgentIDs GetAgentIDs() const;
  // The details of the same agents in the same order, each taken from the
  // agent's first QCU.
  std::vector<AgentDetails> GetAgentDetails() const;
};

// The QCU count that every domain of `domains` shares, with one topology;
// nothing without domains or when they differ in either.
std::optional<int> UniformDomainSize(const std::vector<QcuLinkDomain>& domains);

}  // namespace qavo::fabric
