// The cluster options that the controller discovers from the cabling, as
// the administrator tool weighs them: an option's size (its QCU-link
// domains times the agents of its first domain), the options that give
// exactly a wanted size, their ranking by suitability, and the agent list
// with which the chosen option is created.
//
// The controller proposes options with at least one domain and domains of
// equal length; others are handled without harm: an option without domains
// has size 0, and a shorter domain gives what it has.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace yorngrpc {
class ListDiscoveredClustersReply_ClusterOption;
}  // namespace yorngrpc

namespace qavo::cli {

using ClusterOption = yorngrpc::ListDiscoveredClustersReply_ClusterOption;

std::uint32_t ClusterOptionSize(const ClusterOption& option);

// The looped options that give `size` agents: a torus of exactly that
// size, or a mesh cut to the first j agents of each domain when `size` is
// its number of domains times j.
std::vector<ClusterOption> FilterBySize(const std::vector<ClusterOption>& options, std::uint32_t size);

// Larger options first; at equal size fewer domains first; at equal size
// and domain count a torus before a mesh. Equal options come in the order
// of a selection that moves the last option into the place of each one
// taken.
std::vector<ClusterOption> SortClustersBySuitability(std::vector<ClusterOption> options);

// The agents of each domain in turn, each domain's from the last to the
// first.
std::vector<std::string> ClusterAgentList(const ClusterOption& option);

}  // namespace qavo::cli
