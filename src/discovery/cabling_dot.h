// The cabling graph as DOT text, the form in which the diagnostics service
// hands it to the tools: one box per agent, one edge per cable between the
// agents' boxes with the cage numbers at its ends (orange for gateway
// cages, blue for QCU-link cages), and a subgraph keeping the two machines
// of each gateway cable on one rank. The text is a contract: the tools
// print it as received.
//
// Thread-safety: pure functions, but for the agent queries of
// GetOSFPAgentsGraphAsDOT, which may run from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/async/context.h"
#include "base/error/error.h"
#include "discovery/cabling_graph.h"
#include "discovery/dot_graph.h"

namespace qavo::discovery {

// The label of a cable end: its chassis number in an HTML-like label,
// orange for a gateway cage, blue for another.
std::string FormatPortLabel(const CablePort& port);

// For a cable between two gateway cages, the attribute that keeps both
// machines on one rank: rank = same; "x"; "y".
std::optional<DotAttributes> DetermineNodeRank(const CablePort& x, const CablePort& y);

// The DOT text of the cables between the agents of `data`, each cable once;
// the errors of AgentOSFPGraph::AddAllConnections.
Result<std::string> CablingGraphAsDOT(const std::vector<AgentPortData>& data);

// The same for every agent that the fabric core holds, with the errors of
// reading their port data.
Result<std::string> GetOSFPAgentsGraphAsDOT(const Context& ctx, Yorn& yorn);

}  // namespace qavo::discovery
