// GwTrafficPartition is what one gateway traffic run works on: two machines
// whose gateways are cabled to each other, X and Y, and the partition of
// their QCUs (X's first) that brings up the gateway link between them.
//
// Thread-safety: a plain value; concurrent reads are safe.
#pragma once

#include "fabric/partition/partition.h"
#include "model/agent_id.h"

namespace qavo::fabric {

struct GwTrafficPartition {
  AgentID x_agent;
  AgentID y_agent;
  fabric::Partition partition;
};

}  // namespace qavo::fabric
