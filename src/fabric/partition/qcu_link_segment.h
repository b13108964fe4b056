// QcuLinkSegment is the part of a partition inside one QCU-link domain, and
// the unit of QCU-link routing: its QCUs in routing order (a QCU's position
// is its routing id; positions 2k and 2k+1 form the pairs that the links
// join), how many KXDs and replicas it carries, and the settings it shares
// with the rest of its partition.
//
// From these it derives the QCU-links to train, its agents and their QCUs,
// and the ports of each QCU's QCUoF service.
//
// Thread-safety: a plain value; concurrent reads are safe.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/error/error.h"
#include "fabric/cluster/qcu_id.h"
#include "fabric/cluster/routing.h"
#include "fabric/links/qcu_link.h"
#include "fabric/sync/config_type.h"
#include "model/agent_details.h"
#include "model/agent_id.h"
#include "model/platform.h"

namespace qavo::fabric {

// The ports one QCU's QCUoF service listens on.
struct ServicePorts {
  std::uint32_t qcuof_server_port = 0;
  std::uint32_t qcuof_rdma_port = 0;

  friend bool operator==(const ServicePorts&, const ServicePorts&) = default;
};

inline constexpr std::uint32_t kQcuofBaseServerPort = 50052;
inline constexpr std::uint32_t kQcuofBaseRdmaPort = 7471;

struct QcuLinkSegment {
  QcuLinkDomainRouting routing = QcuLinkDomainRouting::DNC;
  std::uint32_t num_kxds = 0;
  std::uint32_t num_replicas = 0;
  std::vector<QcuID> qcus;
  // The partition may be reconfigured in place (one segment, one KXD, one
  // replica only).
  bool reconfigurable = false;
  qavo::Platform platform = qavo::Platform::UNSUPPORTED;
  // One machine whose gateway loops back to itself; chooses the
  // single-machine sync tables.
  bool single_qcum_looped = false;
  ConfigType sync_type = ConfigTypeKepNativeDefault;

  // The first of the segment's rules that fails, in this order: no more
  // KXDs than QCUs, no more replicas than QCUs, KXDs and replicas each a
  // power of two from 1 to 64, no fewer replicas than KXDs.
  Result<void> Validate() const;

  // The QCUoF ports of the QCU with hardware id `hw_id`: the base ports
  // plus the hardware id.
  static ServicePorts GetServicePorts(std::uint32_t hw_id);

  // The QCU-links to train for the segment's routing, in the order the
  // agents are asked.
  std::vector<QcuLinkConnection> ListQcuLinkConnections() const;

  // The distinct agents of `qcus` in first-seen order.
  AgentIDs GetAgentIDs() const;
  // Their details in the same order, each from the agent's first QCU.
  std::vector<AgentDetails> GetAgentDetails() const;
  // Agent -> its QCUs' hardware ids, each list in segment order.
  std::map<AgentID, std::vector<std::uint32_t>> GetQcusByAgent() const;
};

}  // namespace qavo::fabric
