#include "discovery/grid_walk.h"

#include <deque>
#include <map>
#include <optional>

namespace qavo::discovery {
namespace {

// The walk's table of agents placed; an agent missing from it is not.
class VisitedAgents {
 public:
  explicit VisitedAgents(const AgentIDs& agents) {
    for (const AgentID& agent : agents) visited_.try_emplace(agent, false);
    order_ = agents;
  }

  bool Visited(const AgentID& agent) const {
    const auto found = visited_.find(agent);
    return found != visited_.end() && found->second;
  }
  void Visit(const AgentID& agent) { visited_[agent] = true; }

  // The first agent not yet placed, in the graph's order.
  std::optional<AgentID> FindUnvisited() const {
    for (const AgentID& agent : order_) {
      if (!Visited(agent)) return agent;
    }
    return std::nullopt;
  }

 private:
  std::map<AgentID, bool> visited_;
  AgentIDs order_;
};

class GridWalk {
 public:
  GridWalk(const AgentOSFPGraph& graph, const AgentID& start, VisitedAgents& visited, const LoggerPtr& logger)
      : graph_(graph), visited_(visited), grid_(start, logger) {
    visited_.Visit(start);
  }

  AgentMatrix2D Run() && {
    std::deque<MatrixCell> main{grid_.start()};
    while (!main.empty()) {
      const MatrixCell current = main.front();
      main.pop_front();
      std::deque<MatrixCell> column{current};
      while (!column.empty()) {
        const MatrixCell cell = column.front();
        column.pop_front();
        for (const GridSide side : {GridSide::kTop, GridSide::kBottom}) {
          if (MatrixCell placed = Examine(side, *cell)) {
            column.push_back(placed);
            main.push_back(placed);
          }
        }
      }
      for (const GridSide side : {GridSide::kRight, GridSide::kLeft}) {
        if (MatrixCell placed = Examine(side, *current)) main.push_back(placed);
      }
    }
    return std::move(grid_);
  }

 private:
  // Looks for the neighbour on `side` of a cell whose side is not examined
  // yet: one not placed yet is placed (its cell returned), one placed
  // already is validated.
  MatrixCell Examine(GridSide side, MatrixAgent& cell) {
    if (cell.Checked(side)) return nullptr;
    MatrixCell placed;
    if (const std::optional<AgentID> neighbour = FindNeighbour(side, cell.agent, graph_)) {
      if (!visited_.Visited(*neighbour)) {
        placed = grid_.AddAgent(side, *neighbour, cell);
        visited_.Visit(*neighbour);
      } else {
        grid_.ValidateAgent(side, *neighbour, cell, graph_);
      }
    }
    cell.SetChecked(side);
    return placed;
  }

  const AgentOSFPGraph& graph_;
  VisitedAgents& visited_;
  AgentMatrix2D grid_;
};

}  // namespace

std::vector<AgentMatrix2D> GraphToMatrices(const AgentOSFPGraph& graph, const LoggerPtr& logger) {
  VisitedAgents visited(graph.agents());
  std::vector<AgentMatrix2D> grids;
  while (const std::optional<AgentID> start = visited.FindUnvisited()) {
    if (start->IsInvalid()) break;  // a blank identifier ends the walk
    grids.push_back(GridWalk(graph, *start, visited, logger).Run());
  }
  return grids;
}

}  // namespace qavo::discovery
