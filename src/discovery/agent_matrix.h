// AgentMatrix2D is the grid on which cluster discovery lays out one
// connected set of cabled agents: columns from left to right, each a list of
// cells from the top row down, all columns of one length. The agent the walk
// starts from sits at position (0, 0); a cell's position is relative to it,
// X growing to the right and Y downward, and lies in column X + init_x, row
// Y + init_y. The grid grows by a row or column of empty cells when an agent
// is placed beyond its edge.
//
// Cells are shared: the walk's queues hold the same cells as the grid. A
// newly found neighbour is placed without any test of the cell it goes to:
// when cabling does not fit a grid, it overwrites the agent placed there
// before, which drops out of the grid (logged as a warning).
//
// Thread-safety: a plain value, used by one thread.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "discovery/cabling_graph.h"
#include "discovery/grid_side.h"
#include "logging/logger.h"
#include "model/agent_id.h"

namespace qavo::discovery {

struct MatrixAgent {
  AgentID agent;  // blank for an empty cell
  int x = 0;
  int y = 0;
  // Per side (GridSide): whether it has been examined, and whether it is
  // cabled to the agent in the neighbouring cell.
  std::array<bool, 4> checked{};
  std::array<bool, 4> connected{};

  bool Empty() const { return agent.IsInvalid(); }
  bool Checked(GridSide side) const { return checked[static_cast<int>(side)]; }
  bool Connected(GridSide side) const { return connected[static_cast<int>(side)]; }
  void SetChecked(GridSide side) { checked[static_cast<int>(side)] = true; }
  void SetConnected(GridSide side, bool value) { connected[static_cast<int>(side)] = value; }
};

using MatrixCell = std::shared_ptr<MatrixAgent>;

class AgentMatrix2D {
 public:
  // A grid of one column holding one cell, the start agent's.
  AgentMatrix2D(const AgentID& start, LoggerPtr logger);

  const MatrixCell& start() const { return start_; }
  const std::vector<std::vector<MatrixCell>>& columns() const { return columns_; }
  int rows() const { return static_cast<int>(columns_.front().size()); }
  int init_x() const { return init_x_; }
  int init_y() const { return init_y_; }

  // Places `agent` on the `side` of `cell`, joined to it, and returns its
  // cell.
  MatrixCell AddAgent(GridSide side, const AgentID& agent, MatrixAgent& cell);
  // Marks `cell`'s `side` examined; when the neighbouring cell holds
  // `agent`, both cells' facing sides say whether their cabling joins them
  // exactly.
  void ValidateAgent(GridSide side, const AgentID& agent, MatrixAgent& cell, const AgentOSFPGraph& graph);

 private:
  // The column and row of the cell on the `side` of `cell`; may lie outside
  // the grid.
  std::pair<int, int> NeighbourPosition(GridSide side, const MatrixAgent& cell) const;
  bool Holds(std::pair<int, int> position) const;
  // Grows the grid by a row or column on `side`.
  void Grow(GridSide side);

  LoggerPtr logger_;
  std::vector<std::vector<MatrixCell>> columns_;
  int init_x_ = 0;
  int init_y_ = 0;
  MatrixCell start_;
};

}  // namespace qavo::discovery
