// The tables with which the administrator tool shows agents: the details
// of one agent (its record, status and what the agent reported about its
// machine), its QCUs or its QCUs' attributes, and the listing of every
// managed agent with its status.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include "base/error/error.h"
#include "cli/output/pretty_table.h"

namespace yorngrpc {
class ListAgentsReply_Entry;
class ListQCUAttributesReply_Entry;
}  // namespace yorngrpc

namespace qavo::cli {

// Where the agent's metrics exporter serves: http://host:port/path, the
// host in square brackets when it is a bare IPv6 address.
std::string ExporterAddress(const std::string& host, std::uint32_t port, const std::string& metrics_path);

// Label and value rows of one agent; fails when the agent reports a
// platform that has no text.
Result<PrettyTable> AgentDetailsTable(const yorngrpc::ListAgentsReply_Entry& entry);

// The agent's QCUs, one row each.
PrettyTable AgentQcusTable(const yorngrpc::ListAgentsReply_Entry& entry);

// The attributes of each QCU in ascending order of QCU and name.
PrettyTable QcuAttributesTable(const yorngrpc::ListQCUAttributesReply_Entry& entry);

// Every agent with its status, one row per warning beyond the first.
PrettyTable AgentListTable(const std::vector<yorngrpc::ListAgentsReply_Entry>& entries);

}  // namespace qavo::cli
