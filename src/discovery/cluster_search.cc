#include "discovery/cluster_search.h"

#include <algorithm>
#include <deque>
#include <map>

#include "qavoadmin.pb.h"

namespace qavo::discovery {
namespace {

// One horizontal run of agents joined by gateway cables: columns start_x to
// end_x of row y.
struct RowLine {
  int start_x = 0;
  int end_x = 0;
  int y = 0;
};

const AgentID& AgentAt(const AgentMatrix2D& grid, int column, int row) { return grid.columns()[column][row]->agent; }

// Per row and column, how many cells from that column on hold agents joined
// to their left neighbours: the widest run that can start there.
std::vector<std::vector<int>> JoinedLengths(const AgentMatrix2D& grid) {
  const auto& columns = grid.columns();
  const int count = static_cast<int>(columns.size());
  std::vector<std::vector<int>> lengths(grid.rows(), std::vector<int>(count, 0));
  for (int y = 0; y < grid.rows(); ++y) {
    for (int x = count - 1; x >= 0; --x) {
      if (columns[x][y]->Empty()) continue;
      const bool next_joined =
          x + 1 < count && !columns[x + 1][y]->Empty() && columns[x + 1][y]->Connected(GridSide::kLeft);
      lengths[y][x] = 1 + (next_joined ? lengths[y][x + 1] : 0);
    }
  }
  return lengths;
}

// The runs of `width` cells, rows from the top, within a row from the left.
std::vector<RowLine> FindRuns(const std::vector<std::vector<int>>& lengths, int width) {
  std::vector<RowLine> runs;
  for (int y = 0; y < static_cast<int>(lengths.size()); ++y) {
    for (int x = 0; x < static_cast<int>(lengths[y].size()); ++x) {
      if (lengths[y][x] >= width) runs.push_back({x, x + width - 1, y});
    }
  }
  return runs;
}

// Whether the bottom row's agents are cabled over the top row's in every
// column of `run`.
bool WrapsAround(const AgentMatrix2D& grid, const RowLine& run, const AgentOSFPGraph& graph) {
  for (int x = run.start_x; x <= run.end_x; ++x) {
    if (!IsAgentAbove(AgentAt(grid, x, grid.rows() - 1), AgentAt(grid, x, 0), graph)) return false;
  }
  return true;
}

// Stacks the runs of one width into clusters: each run not used yet takes
// the aligned runs of the rows below it, then of the rows above it. Runs of
// one width are aligned when they start in the same column, so each run is
// compared with those of its own column only, in the order of all runs.
class RunStacker {
 public:
  RunStacker(const AgentMatrix2D& grid, const AgentOSFPGraph& graph, std::vector<RowLine> runs)
      : grid_(grid), graph_(graph), runs_(std::move(runs)), used_(runs_.size(), false) {
    for (std::size_t i = 0; i < runs_.size(); ++i) aligned_[runs_[i].start_x].push_back(i);
  }

  void AppendClusters(std::vector<AgentOSFPCluster>& clusters) {
    for (std::size_t start = 0; start < runs_.size(); ++start) {
      if (used_[start]) continue;
      used_[start] = true;
      const std::vector<std::size_t>& column = aligned_.at(runs_[start].start_x);
      std::deque<RowLine> stack{runs_[start]};
      const RowLine* prev = &runs_[start];
      for (auto other = column.begin(); other != column.end(); ++other) {
        if (Takes(*prev, *other, /*downward=*/true)) prev = &stack.emplace_back(runs_[*other]);
      }
      prev = &runs_[start];
      for (auto other = column.rbegin(); other != column.rend(); ++other) {
        if (Takes(*prev, *other, /*downward=*/false)) prev = &stack.emplace_front(runs_[*other]);
      }
      if (Looped(stack)) clusters.push_back(ClusterOf(stack));
    }
  }

 private:
  // Whether the run `other`, not used yet, stacks next to `prev` (below it,
  // or above it), marking it used when it does.
  bool Takes(const RowLine& prev, std::size_t other, bool downward) {
    if (used_[other]) return false;
    const RowLine& run = runs_[other];
    const int last = grid_.rows() - 1;
    const int from = downward ? last : 0;
    const int to = downward ? 0 : last;
    const bool taken =
        prev.y == from && run.y == to ? WrapsAround(grid_, run, graph_) : run.y == prev.y + (downward ? 1 : -1);
    if (taken) used_[other] = true;
    return taken;
  }

  // IsLooped of the stack's cluster, without making it.
  bool Looped(const std::deque<RowLine>& stack) const {
    return std::ranges::all_of(stack, [&](const RowLine& run) {
      return IsAgentRight(AgentAt(grid_, run.start_x, run.y), AgentAt(grid_, run.end_x, run.y), graph_);
    });
  }

  AgentOSFPCluster ClusterOf(const std::deque<RowLine>& stack) const {
    AgentOSFPCluster cluster{.agents = {},
                             .qcu_link_domain_topology = yorngrpc::QCULD_TT_MESH,
                             .gateway_link_domain_topology = yorngrpc::GWLD_TT_UNDEFINED};
    const int width = stack.front().end_x - stack.front().start_x + 1;
    for (int x = 0; x < width; ++x) {
      AgentIDs& column = cluster.agents.emplace_back();
      for (const RowLine& run : stack) column.push_back(AgentAt(grid_, run.start_x + x, run.y));
    }
    return cluster;
  }

  const AgentMatrix2D& grid_;
  const AgentOSFPGraph& graph_;
  const std::vector<RowLine> runs_;
  std::vector<bool> used_;  // per run
  // Column -> the runs that start in it, in the order of runs_.
  std::map<int, std::vector<std::size_t>> aligned_;
};

// Rotates every column to start with the row in which the first column
// holds its greatest identifier.
void SortToruss(AgentOSFPCluster& cluster) {
  const AgentIDs& first = cluster.agents.front();
  const auto k = std::ranges::max_element(first) - first.begin();
  for (AgentIDs& column : cluster.agents) std::ranges::rotate(column, column.begin() + k);
}

// Rotates the columns to start with the one that holds the smallest
// identifier.
void SortLoops(AgentOSFPCluster& cluster) {
  const AgentID* smallest = nullptr;
  std::size_t c = 0;
  for (std::size_t x = 0; x < cluster.agents.size(); ++x) {
    for (const AgentID& agent : cluster.agents[x]) {
      if (smallest == nullptr || agent < *smallest) {
        smallest = &agent;
        c = x;
      }
    }
  }
  std::ranges::rotate(cluster.agents, cluster.agents.begin() + static_cast<std::ptrdiff_t>(c));
}

}  // namespace

std::vector<AgentOSFPCluster> FindLoopedClusters(const std::vector<AgentMatrix2D>& grids, const AgentOSFPGraph& graph) {
  std::vector<AgentOSFPCluster> clusters;
  for (const AgentMatrix2D& grid : grids) {
    const std::vector<std::vector<int>> lengths = JoinedLengths(grid);
    for (int width = static_cast<int>(grid.columns().size()); width >= 1; --width) {
      RunStacker(grid, graph, FindRuns(lengths, width)).AppendClusters(clusters);
    }
  }
  return clusters;
}

bool IsTorus(const AgentOSFPCluster& cluster, const AgentOSFPGraph& graph) {
  return !cluster.agents.empty() && std::ranges::all_of(cluster.agents, [&](const AgentIDs& column) {
    return !column.empty() && IsAgentAbove(column.back(), column.front(), graph);
  });
}

bool IsLooped(const AgentOSFPCluster& cluster, const AgentOSFPGraph& graph) {
  if (cluster.agents.empty() || cluster.agents.front().empty()) return false;
  const AgentIDs& first = cluster.agents.front();
  const AgentIDs& last = cluster.agents.back();
  for (std::size_t y = 0; y < first.size(); ++y) {
    if (!IsAgentRight(first[y], last[y], graph)) return false;
  }
  return true;
}

std::vector<AgentOSFPCluster> FilterByQcuLinkDomainTopology(const std::vector<AgentOSFPCluster>& clusters,
                                                            const AgentOSFPGraph& graph,
                                                            yorngrpc::QcuLinkDomainTopologyType requested) {
  std::vector<AgentOSFPCluster> kept;
  for (AgentOSFPCluster mesh : clusters) {
    const bool torus = IsTorus(mesh, graph);
    if (torus) SortToruss(mesh);
    mesh.qcu_link_domain_topology = yorngrpc::QCULD_TT_MESH;
    mesh.gateway_link_domain_topology = yorngrpc::GWLD_TT_UNDEFINED;
    if (torus && (requested == yorngrpc::QCULD_TT_UNDEFINED || requested == yorngrpc::QCULD_TT_TORUS)) {
      AgentOSFPCluster& variant = kept.emplace_back(mesh);
      variant.qcu_link_domain_topology = yorngrpc::QCULD_TT_TORUS;
    }
    if (requested == yorngrpc::QCULD_TT_UNDEFINED || requested == yorngrpc::QCULD_TT_MESH) kept.push_back(mesh);
  }
  return kept;
}

std::vector<AgentOSFPCluster> FilterByGatewayLinkDomainTopology(const std::vector<AgentOSFPCluster>& clusters,
                                                                const AgentOSFPGraph& graph,
                                                                yorngrpc::GatewayLinkDomainTopologyType requested) {
  std::vector<AgentOSFPCluster> kept;
  if (requested != yorngrpc::GWLD_TT_UNDEFINED && requested != yorngrpc::GWLD_TT_LOOPED) return kept;
  for (AgentOSFPCluster cluster : clusters) {
    if (!IsLooped(cluster, graph)) continue;
    SortLoops(cluster);
    cluster.gateway_link_domain_topology = yorngrpc::GWLD_TT_LOOPED;
    kept.push_back(std::move(cluster));
  }
  return kept;
}

}  // namespace qavo::discovery
