// The four sides of a machine in the grid that cluster discovery lays the
// cabling out on, and what cables each side: the upper QCU-link cages (5 to
// 8) lead to the machine above, the lower ones (1 to 4) to the machine
// below, gateway cage 1 (OSFP_GW_LINK_1) to the machine on the right and
// gateway cage 2 to the one on the left.
//
// FindNeighbour follows a side's cables to the agent at their far ends;
// Joined tests the exact cabling of two neighbours: lower cage k of the
// upper machine to upper cage k of the lower one, gateway cage 2 of the
// right machine to gateway cage 1 of the left one.
//
// Thread-safety: pure functions over a graph that is not changed.
#pragma once

#include <array>
#include <optional>

#include "discovery/cabling_graph.h"
#include "model/agent_id.h"

namespace qavo::discovery {

enum class GridSide { kTop, kBottom, kLeft, kRight };

inline constexpr std::array<GridSide, 4> kGridSides = {GridSide::kTop, GridSide::kBottom, GridSide::kLeft,
                                                       GridSide::kRight};

GridSide Opposite(GridSide side);

// The agent that the cables of `agent`'s `side` lead to: for the top and the
// bottom, all four QCU-link cages of the side must lead to one agent (any of
// its cages); for a side, its gateway cage's far end.
std::optional<AgentID> FindNeighbour(GridSide side, const AgentID& agent, const AgentOSFPGraph& graph);

// Whether `top`'s lower cage k leads to `bottom`'s upper cage k, for each k.
bool IsAgentAbove(const AgentID& top, const AgentID& bottom, const AgentOSFPGraph& graph);
// Whether `right`'s gateway cage 2 leads to `left`'s gateway cage 1.
bool IsAgentRight(const AgentID& right, const AgentID& left, const AgentOSFPGraph& graph);

// Whether `neighbour`, on the `side` of `placed`, is cabled to it exactly.
bool Joined(GridSide side, const AgentID& neighbour, const AgentID& placed, const AgentOSFPGraph& graph);

}  // namespace qavo::discovery
