/*
 * Turns a side of a cell into a step in X and Y, then into a column and row, to reach the
 * neighbouring slot. AddAgent grows the grid when that slot lies outside it, writes the agent
 * there and marks both facing sides. ValidateAgent follows the same path but places nothing and
 * only updates the side flags. Both expect a cell that already lies in this grid.
 */
#include "discovery/agent_matrix.h"

#include <utility>

namespace qavo::discovery {
namespace {

// The step from a cell to its neighbour on `side`, in X and Y.
std::pair<int, int> Offset(GridSide side) {
  switch (side) {
    case GridSide::kTop:
      return {0, -1};
    case GridSide::kBottom:
      return {0, 1};
    case GridSide::kLeft:
      return {-1, 0};
    case GridSide::kRight:
      break;
  }
  return {1, 0};
}

}  // namespace

AgentMatrix2D::AgentMatrix2D(const AgentID& start, LoggerPtr logger)
    : logger_(std::move(logger)), start_(std::make_shared<MatrixAgent>(MatrixAgent{.agent = start})) {
  columns_.push_back({start_});
}

std::pair<int, int> AgentMatrix2D::NeighbourPosition(GridSide side, const MatrixAgent& cell) const {
  const auto [dx, dy] = Offset(side);
  return {cell.x + dx + init_x_, cell.y + dy + init_y_};
}

bool AgentMatrix2D::Holds(std::pair<int, int> position) const {
  const auto [column, row] = position;
  return column >= 0 && row >= 0 && column < static_cast<int>(columns_.size()) && row < rows();
}

// Growth at the top or left shifts the stored indices, so init_y_ or init_x_ rises with it and the
// cells' X and Y stay valid. Only pointers move, so a cell held elsewhere is still the grid's own.
void AgentMatrix2D::Grow(GridSide side) {
  const auto empty = [] { return std::make_shared<MatrixAgent>(); };
  switch (side) {
    case GridSide::kTop:
      for (auto& column : columns_) column.insert(column.begin(), empty());
      ++init_y_;
      return;
    case GridSide::kBottom:
      for (auto& column : columns_) column.push_back(empty());
      return;
    case GridSide::kLeft:
    case GridSide::kRight: {
      // The pointers start out null and each gets its own cell; a single fill value would share
      // one cell between all rows.
      std::vector<MatrixCell> column(columns_.front().size());
      for (MatrixCell& cell : column) cell = empty();
      if (side == GridSide::kRight) {
        columns_.push_back(std::move(column));
      } else {
        columns_.insert(columns_.begin(), std::move(column));
        ++init_x_;
      }
      return;
    }
  }
}

MatrixCell AgentMatrix2D::AddAgent(GridSide side, const AgentID& agent, MatrixAgent& cell) {
  if (!Holds(NeighbourPosition(side, cell))) Grow(side);
  // Computed again because Grow may have moved the origin: left of a lone start cell is (-1, 0) at
  // first, then (0, 0) once init_x_ is 1.
  const auto [column, row] = NeighbourPosition(side, cell);
  MatrixCell target = columns_[column][row];
  if (!target->Empty() && target->agent != agent) {
    logger_->Warn("agent_dropped_from_grid", "what", "cabling does not fit a grid: an agent takes the place of another",
                  "dropped_agent", target->agent.String(), "agent", agent.String());
  }
  target->agent = agent;
  const auto [dx, dy] = Offset(side);
  target->x = cell.x + dx;
  target->y = cell.y + dy;
  target->SetChecked(Opposite(side));
  target->SetConnected(Opposite(side), true);
  cell.SetChecked(side);
  cell.SetConnected(side, true);
  return target;
}

void AgentMatrix2D::ValidateAgent(GridSide side, const AgentID& agent, MatrixAgent& cell, const AgentOSFPGraph& graph) {
  const std::pair<int, int> position = NeighbourPosition(side, cell);
  if (Holds(position)) {
    MatrixAgent& neighbour = *columns_[position.first][position.second];
    if (neighbour.agent == agent) {
      const bool joined = Joined(side, agent, cell.agent, graph);
      neighbour.SetChecked(Opposite(side));
      neighbour.SetConnected(Opposite(side), joined);
      cell.SetConnected(side, joined);
    }
  }
  // Set even when the slot is outside the grid or holds another agent; the connected flags then
  // stay as they were.
  cell.SetChecked(side);
}

}  // namespace qavo::discovery
