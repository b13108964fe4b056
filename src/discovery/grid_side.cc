/*
 * Answers questions about neighbours by looking up the far ends of cables in the graph.
 * FindNeighbour needs only the agent at the far end, so it finds a candidate even when the cages
 * are crossed. Joined is stricter: it turns a side into an ordered pair of machines and has
 * IsAgentAbove or IsAgentRight compare the exact cages.
 */
#include "discovery/grid_side.h"

#include "yorn.pb.h"

namespace qavo::discovery {
namespace {

using yorngrpc::OSFPPort;

// Paired by position: lower cage k goes with upper cage k.
constexpr std::array<OSFPPort, 4> kUpperQcuLinkPorts = {yorngrpc::OSFP_QCU_LINK_5, yorngrpc::OSFP_QCU_LINK_6,
                                                        yorngrpc::OSFP_QCU_LINK_7, yorngrpc::OSFP_QCU_LINK_8};
constexpr std::array<OSFPPort, 4> kLowerQcuLinkPorts = {yorngrpc::OSFP_QCU_LINK_1, yorngrpc::OSFP_QCU_LINK_2,
                                                        yorngrpc::OSFP_QCU_LINK_3, yorngrpc::OSFP_QCU_LINK_4};

// The one agent that all the cages of `ports` lead to.
std::optional<AgentID> CommonFarEnd(const AgentID& agent, const std::array<OSFPPort, 4>& ports,
                                    const AgentOSFPGraph& graph) {
  std::optional<AgentID> far;
  for (const OSFPPort port : ports) {
    const std::optional<CablePort> end = graph.ConnectionOf({agent, port});
    // One cage without a connection, or one leading elsewhere, rules out the side: three cages to
    // one agent and the fourth to another give nothing.
    if (!end || (far && *far != end->agent)) return std::nullopt;
    far = end->agent;
  }
  return far;
}

// A cage without a connection gives an empty optional, which equals no cage, so the result is
// false.
bool LeadsTo(const CablePort& from, const CablePort& to, const AgentOSFPGraph& graph) {
  return graph.ConnectionOf(from) == to;
}

}  // namespace

GridSide Opposite(GridSide side) {
  switch (side) {
    case GridSide::kTop:
      return GridSide::kBottom;
    case GridSide::kBottom:
      return GridSide::kTop;
    case GridSide::kLeft:
      return GridSide::kRight;
    // Leaves the switch for the final return, so the function returns a value on every path.
    case GridSide::kRight:
      break;
  }
  return GridSide::kLeft;
}

std::optional<AgentID> FindNeighbour(GridSide side, const AgentID& agent, const AgentOSFPGraph& graph) {
  if (side == GridSide::kTop) return CommonFarEnd(agent, kUpperQcuLinkPorts, graph);
  if (side == GridSide::kBottom) return CommonFarEnd(agent, kLowerQcuLinkPorts, graph);
  // Only the right and left sides get this far.
  const OSFPPort gateway = side == GridSide::kRight ? yorngrpc::OSFP_GW_LINK_1 : yorngrpc::OSFP_GW_LINK_2;
  const std::optional<CablePort> end = graph.ConnectionOf({agent, gateway});
  if (!end) return std::nullopt;
  return end->agent;
}

bool IsAgentAbove(const AgentID& top, const AgentID& bottom, const AgentOSFPGraph& graph) {
  for (std::size_t k = 0; k < kLowerQcuLinkPorts.size(); ++k) {
    // For k = 0, cage 1 of `top` must lead to cage 5 of `bottom`; for k = 3, cage 4 to cage 8.
    if (!LeadsTo({top, kLowerQcuLinkPorts[k]}, {bottom, kUpperQcuLinkPorts[k]}, graph)) return false;
  }
  return true;
}

bool IsAgentRight(const AgentID& right, const AgentID& left, const AgentOSFPGraph& graph) {
  return LeadsTo({right, yorngrpc::OSFP_GW_LINK_2}, {left, yorngrpc::OSFP_GW_LINK_1}, graph);
}

// The order of arguments carries the meaning: a neighbour on top is the upper machine of the pair,
// while for one at the bottom `placed` is. Likewise, for a neighbour on the left, `placed` is the
// right machine.
bool Joined(GridSide side, const AgentID& neighbour, const AgentID& placed, const AgentOSFPGraph& graph) {
  switch (side) {
    case GridSide::kTop:
      return IsAgentAbove(neighbour, placed, graph);
    case GridSide::kBottom:
      return IsAgentAbove(placed, neighbour, graph);
    case GridSide::kRight:
      return IsAgentRight(neighbour, placed, graph);
    case GridSide::kLeft:
      break;
  }
  return IsAgentRight(placed, neighbour, graph);
}

}  // namespace qavo::discovery
