/*
 * Turns per-segment, per-position configurations into per-agent requests, checking that both the
 * segment count and each position fit the partition.
 */
#include "fabric/requests/qcu_config_by_agent.h"

#include <fmt/format.h>

#include <utility>

namespace qavo::fabric {

Result<AgentQcuConfigureRequests> GetQcuConfigByAgent(const Partition& partition,
                                                      std::vector<QcuLinkSegmentQcuConfigs> configs) {
  if (configs.size() != partition.qcu_link_segments.size()) {
    return Fail(Error(fmt::format("configurations for {} segments, partition has {}", configs.size(),
                                  partition.qcu_link_segments.size())));
  }
  AgentQcuConfigureRequests requests;
  for (std::size_t s = 0; s < configs.size(); ++s) {
    const std::vector<QcuID>& qcus = partition.qcu_link_segments[s].qcus;
    for (auto& [position, config] : configs[s].qcu_config) {
      // Positions are zero-based, so one equal to the QCU count already fails; the check comes
      // before the index below.
      if (position >= qcus.size()) {
        return Fail(Error(fmt::format("segment {}: no QCU at position {} of {}", s, position, qcus.size())));
      }
      const QcuID& qcu = qcus[position];
      yorngrpc::QcuConfig& added = *requests[qcu.AgentID()].add_qcus();
      added = std::move(config);
      // Set after the move, because the assignment replaces the whole message and would overwrite
      // an id set earlier.
      added.set_qcu_hw_id(static_cast<std::uint32_t>(qcu.Qcu()));
    }
  }
  return requests;
}

}  // namespace qavo::fabric
