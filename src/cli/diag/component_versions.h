// The component versions of the agents as diag get versions shows them:
// per agent the software of its self-description, the firmware of each
// QCU and the version of each gateway packet bridge (SPB), both keyed by
// QCU number; with the controller's and the tool's versions, as one JSON
// document or two tables.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "cli/output/pretty_table.h"
#include "common.pb.h"

namespace yorngrpc {
class DiagGetGatewayStatusReply;
class GatewayStatusReply;
}  // namespace yorngrpc

namespace qavo::cli {

struct ComponentVersionsInAgent {
  std::string yorn_version;
  std::optional<yorngrpc::HDFDescription> hdf;
  std::optional<yorngrpc::QCUoFDescription> qcuof;
  std::string qcum;
  std::map<std::uint32_t, std::uint32_t> spb;
  std::map<std::uint32_t, std::string> qcu_firmware;

  // "%d/%s" of i and its firmware, or empty without firmware for i.
  std::string QcuFirmwareVersion(std::uint32_t i) const;
  // "%d/%d" of i and its bridge's version, or empty without bridge i.
  std::string SpbVersion(std::uint32_t i) const;
  // The rows the agent takes in the table: the larger map's size.
  std::size_t MaxPrintLines() const;
};

// newComponentVersionsInAgent; either reply may be absent.
ComponentVersionsInAgent NewComponentVersionsInAgent(const yorngrpc::InfoReply* info,
                                                     const yorngrpc::GatewayStatusReply* gateway);

// getGwStatusForAgent: the gateway status of the first entry of `agent_id`
// in `reply`, or null when there is none.
const yorngrpc::GatewayStatusReply* GwStatusForAgent(std::string_view agent_id,
                                                     const yorngrpc::DiagGetGatewayStatusReply& reply);

// The agents' versions in the order the controller listed them.
using AgentComponentVersions = std::vector<std::pair<std::string, ComponentVersionsInAgent>>;

// The allVersions document, indented by two blanks, agents in text order.
Result<std::string> AllVersionsJson(const AgentComponentVersions& agents, const std::string& server_version,
                                    const std::string& cli_version);

// The agents' table and, after an empty line, the QAVO table, each ending
// with a line end.
std::string AllVersionsTables(const AgentComponentVersions& agents, const std::string& server_version,
                              const std::string& cli_version);

}  // namespace qavo::cli
