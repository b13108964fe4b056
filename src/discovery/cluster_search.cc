#include "discovery/cluster_search.h"

#include <algorithm>
#include <compare>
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

  friend auto operator<=>(const RowLine&, const RowLine&) = default;
};

const AgentID& AgentAt(const AgentMatrix2D& grid, int column, int row) { return grid.columns()[column][row]->agent; }

// The runs of `width` cells, rows from the top, within a row from the left.
std::vector<RowLine> FindRuns(const AgentMatrix2D& grid, int width) {
  const auto& columns = grid.columns();
  const int count = static_cast<int>(columns.size());
  std::vector<RowLine> runs;
  for (int y = 0; y < grid.rows(); ++y) {
    for (int x = 0; x + width <= count; ++x) {
      if (columns[x][y]->Empty()) continue;
      int joined = 1;
      while (joined < width && !columns[x + joined][y]->Empty() && columns[x + joined][y]->Connected(GridSide::kLeft)) {
        ++joined;
      }
      if (joined == width) runs.push_back({x, x + width - 1, y});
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
// the aligned runs of the rows below it, then of the rows above it.
class RunStacker {
 public:
  RunStacker(const AgentMatrix2D& grid, const AgentOSFPGraph& graph, std::vector<RowLine> runs)
      : grid_(grid), graph_(graph), runs_(std::move(runs)) {
    for (const RowLine& run : runs_) used_[run] = false;
  }

  void AppendClusters(std::vector<AgentOSFPCluster>& clusters) {
    for (const RowLine& run : runs_) {
      if (used_[run]) continue;
      used_[run] = true;
      std::deque<RowLine> stack{run};
      const RowLine* prev = &run;
      for (auto other = runs_.begin(); other != runs_.end(); ++other) {
        if (Takes(*prev, *other, run, /*downward=*/true)) prev = &stack.emplace_back(*other);
      }
      prev = &run;
      for (auto other = runs_.rbegin(); other != runs_.rend(); ++other) {
        if (Takes(*prev, *other, run, /*downward=*/false)) prev = &stack.emplace_front(*other);
      }
      clusters.push_back(ClusterOf(stack));
    }
  }

 private:
  // Whether `other` stacks next to `prev` (below it, or above it), marking
  // it used when it does.
  bool Takes(const RowLine& prev, const RowLine& other, const RowLine& start, bool downward) {
    if (other == start || used_[other] || other.start_x != prev.start_x || other.end_x != prev.end_x) return false;
    const int last = grid_.rows() - 1;
    const int from = downward ? last : 0;
    const int to = downward ? 0 : last;
    const bool taken = prev.y == from && other.y == to ? WrapsAround(grid_, other, graph_)
                                                       : other.y == prev.y + (downward ? 1 : -1);
    if (taken) used_[other] = true;
    return taken;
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
  std::map<RowLine, bool> used_;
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

std::vector<AgentOSFPCluster> FindGenericClusters(const std::vector<AgentMatrix2D>& grids,
                                                  const AgentOSFPGraph& graph) {
  std::vector<AgentOSFPCluster> clusters;
  for (const AgentMatrix2D& grid : grids) {
    for (int width = static_cast<int>(grid.columns().size()); width >= 1; --width) {
      RunStacker(grid, graph, FindRuns(grid, width)).AppendClusters(clusters);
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
