// The shapes in which the fabric core hands back what it asked the agents:
// one position per agent in registry order (every reply or error kept), the
// same with a single first error (the rest of the calls cancelled), and the
// tables that queries of a partition, a cluster or every agent build.
//
// Thread-safety: plain values.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "fabric/cabling/osfp_cable_data.h"
#include "fabric/cluster/agent_detail.h"
#include "fabric/cluster/agent_infos.h"
#include "fabric/links/port_link_statuses.h"
#include "model/agent_id.h"

namespace yorngrpc {
class AgentStatus;
}  // namespace yorngrpc

namespace qavo {

// Every registered agent's reply or error, at the agent's registry
// position. The call itself never fails.
template <typename Reply>
struct AgentReplies {
  AgentIDs ids;
  std::vector<std::optional<Reply>> replies;  // absent where the call failed
  std::vector<std::optional<Error>> errors;   // absent where it succeeded
};

// Every registered agent's reply, at its registry position, and the first
// error of any of them; the calls still running then were cancelled.
template <typename Reply>
struct GroupedAgentReplies {
  AgentIDs ids;
  std::vector<std::optional<Reply>> replies;
  std::optional<Error> error;
};

// Each agent's ping round trip or error, at its registry position.
struct AgentPings {
  std::vector<std::chrono::nanoseconds> durations;
  std::vector<std::optional<Error>> errors;
};

// What an inspection of every agent found: each agent's self-description
// (null where asking failed) and its status, one entry per distinct id.
struct AgentInspection {
  fabric::AgentInfos infos;
  std::map<AgentID, yorngrpc::AgentStatus> statuses;
};

// Agent -> its self-description and the error of asking for it.
using AgentDetailTable = std::map<AgentID, fabric::AgentDetail>;

// Agent -> the address of its first active IPv4 RDMA NIC; empty when it has
// none.
using RnicAddresses = std::map<AgentID, std::string>;

// Agent -> its cages' cable data.
using CableDataTable = std::map<AgentID, std::vector<fabric::OsfpPortCableDataJSON>>;

// The cable data read before the first failure, and that failure.
struct CableDataResult {
  CableDataTable table;
  std::optional<Error> error;
};

// The link statuses collected before the first failure, and that failure.
struct PortLinkStatusResult {
  fabric::PortLinkStatuses statuses;
  std::optional<Error> error;
};

}  // namespace qavo
