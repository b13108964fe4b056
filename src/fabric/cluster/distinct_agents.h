// The agent order of a list of QCUs (a domain or a segment): the distinct
// agents in the order their QCUs first appear, compared by exact
// identifier text, with each agent's details taken from its first QCU.
//
// DistinctAgentIDs collects only the identifiers, QCU by QCU, so that a
// caller that needs no details copies none and needs no list of QCUs.
//
// Thread-safety: plain values used by one thread at a time.
#pragma once

#include <unordered_set>
#include <utility>
#include <vector>

#include "fabric/cluster/qcu_id.h"
#include "model/agent_details.h"
#include "model/agent_id.h"

namespace qavo::fabric {

class DistinctAgentIDs {
 public:
  static AgentIDs Of(const std::vector<QcuID>& qcus);

  // Whether the QCU's agent was not seen before, when it joins the list.
  bool Add(const QcuID& qcu);
  AgentIDs Take() && { return std::move(ids_); }

 private:
  AgentIDs ids_;
  std::unordered_set<AgentID> seen_;
};

struct DistinctAgents {
  AgentIDs ids;
  std::vector<AgentDetails> details;  // details[k] belongs to ids[k]

  static DistinctAgents Of(const std::vector<QcuID>& qcus);
};

}  // namespace qavo::fabric
