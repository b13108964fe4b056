// DistinctAgents gives the agent order of a list of QCUs (a domain or a
// segment): the distinct agents in the order their QCUs first appear,
// compared by exact identifier text, with each agent's details taken from
// its first QCU.
//
// Thread-safety: pure function over values.
#pragma once

#include <vector>

#include "fabric/cluster/qcu_id.h"
#include "model/agent_details.h"
#include "model/agent_id.h"

namespace qavo::fabric {

struct DistinctAgents {
  AgentIDs ids;
  std::vector<AgentDetails> details;  // details[k] belongs to ids[k]

  static DistinctAgents Of(const std::vector<QcuID>& qcus);
};

}  // namespace qavo::fabric
