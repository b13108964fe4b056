// The QCUoF service settings of a partition: for every QCU, by agent, the
// ports its QCUoF server listens on (the base ports plus its hardware id).
//
// Thread-safety: pure function.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "fabric/partition/partition.h"
#include "fabric/partition/qcu_link_segment.h"
#include "model/agent_id.h"

namespace qavo::fabric {

struct ServiceConfig {
  std::uint32_t qcu_hw_id = 0;
  ServicePorts ports;

  friend bool operator==(const ServiceConfig&, const ServiceConfig&) = default;
};

// Agent -> its QCUs' settings, segment after segment, each segment in QCU
// order.
std::map<AgentID, std::vector<ServiceConfig>> GetServiceConfigs(const Partition& partition);

}  // namespace qavo::fabric
