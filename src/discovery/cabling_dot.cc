/*
 * Builds DOT text from port data. AgentOSFPGraph first pairs the cages that share a cable record;
 * then every agent becomes a node and every pair an edge with x as its tail and y as its head.
 * Identifiers pass through Quote wherever they are used, so an edge names its nodes exactly as
 * they were added. A cable that cannot be used ends the work with an error and no text.
 */
#include "discovery/cabling_dot.h"

#include <fmt/format.h>

#include "base/text/quote.h"
#include "fabric/cabling/link_tables.h"

namespace qavo::discovery {

std::string FormatPortLabel(const CablePort& port) {
  return fmt::format(R"(<<font color="{}">{}</font>>)", fabric::IsGatewayOsfpPort(port.port) ? "#ff6600" : "#0066cc",
                     fabric::OsfpPortChassisNumber(port.port));
}

std::optional<DotAttributes> DetermineNodeRank(const CablePort& x, const CablePort& y) {
  if (!fabric::IsGatewayOsfpPort(x.port) || !fabric::IsGatewayOsfpPort(y.port)) return std::nullopt;
  return DotAttributes{{"rank", fmt::format("same; {}; {}", Quote(x.agent.String()), Quote(y.agent.String()))}};
}

Result<std::string> CablingGraphAsDOT(const std::vector<AgentPortData>& data) {
  AgentOSFPGraph cabling;
  cabling.AddAllAgents(data);
  // Mirrored connections would draw each cable twice, once from either end.
  if (auto connected = cabling.AddAllConnections(data, /*add_mirrored=*/false); !connected) {
    return Fail(connected.error());
  }
  DotGraph graph("G");
  for (const AgentID& agent : cabling.agents()) {
    graph.AddNode(Quote(agent.String()), {{"shape", "box"}, {"style", "filled"}, {"width", "1.5"}});
  }
  for (const auto& [x, y] : cabling.connections()) {
    graph.AddEdge(Quote(x.agent.String()), Quote(y.agent.String()),
                  {{"labelangle", "180"},
                   {"labeldistance", "0.6"},
                   {"fontsize", "8"},
                   {"taillabel", FormatPortLabel(x)},
                   {"headlabel", FormatPortLabel(y)}});
    // A cable with a QCU-link cage at either end gets no rank and so no subgraph.
    if (std::optional<DotAttributes> rank = DetermineNodeRank(x, y)) {
      graph.AddSubgraph(Quote(x.agent.String() + y.agent.String()), std::move(*rank));
    }
  }
  return graph.Text();
}

Result<std::string> GetOSFPAgentsGraphAsDOT(const Context& ctx, Yorn& yorn) {
  Result<std::vector<AgentPortData>> data = GetAllAgentsPortData(ctx, yorn);
  if (!data) return Fail(data.error());
  return CablingGraphAsDOT(*data);
}

}  // namespace qavo::discovery
