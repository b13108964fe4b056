/*
 * Walks the segments in order and appends each QCU's ports to its agent's list, so an agent
 * present in several segments gets one list covering them all.
 */
#include "fabric/requests/service_config.h"

namespace qavo::fabric {

std::map<AgentID, std::vector<ServiceConfig>> GetServiceConfigs(const Partition& partition) {
  std::map<AgentID, std::vector<ServiceConfig>> configs;
  for (const QcuLinkSegment& segment : partition.qcu_link_segments) {
    for (const auto& [agent, hw_ids] : segment.GetQcusByAgent()) {
      std::vector<ServiceConfig>& list = configs[agent];
      for (std::uint32_t hw_id : hw_ids) list.push_back({hw_id, QcuLinkSegment::GetServicePorts(hw_id)});
    }
  }
  return configs;
}

}  // namespace qavo::fabric
