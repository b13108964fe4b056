/*
 * Measures, filters and ranks cluster options and flattens one into a list of agents.
 * ClusterOptionSize is the shared measure: FilterBySize compares it with the wanted size, and the
 * ranking puts it first. It counts every domain as long as the first one, so domains of 4 and 1
 * agents have size 8. The functions keep no state and return new values.
 */
#include "cli/discover/cluster_options.h"

#include <algorithm>
#include <utility>

#include "qavoadmin.pb.h"

namespace qavo::cli {

namespace {

std::uint32_t FirstDomainLength(const ClusterOption& option) {
  return option.qcu_link_domains().empty() ? 0
                                           : static_cast<std::uint32_t>(option.qcu_link_domains(0).agent_ids_size());
}

// The mesh option cut to the first `agents` agents of each domain.
ClusterOption CutMesh(const ClusterOption& option, std::uint32_t agents) {
  ClusterOption cut;
  cut.set_gw_topology(option.gw_topology());
  cut.set_qculink_topology(option.qculink_topology());
  cut.set_num_qculink_domains(static_cast<std::uint32_t>(option.qcu_link_domains_size()));
  for (const auto& domain : option.qcu_link_domains()) {
    auto& kept = *cut.add_qcu_link_domains()->mutable_agent_ids();
    // A domain may be shorter than the first one, and without the minimum the range below would
    // run past its end. The cast fits because FilterBySize allows no more agents than the first
    // domain has.
    const int count = std::min(static_cast<int>(agents), domain.agent_ids_size());
    kept.Assign(domain.agent_ids().begin(), domain.agent_ids().begin() + count);
  }
  return cut;
}

// Whether `candidate` is more suitable than `best`.
bool MoreSuitable(const ClusterOption& candidate, const ClusterOption& best) {
  const std::uint32_t candidate_size = ClusterOptionSize(candidate);
  const std::uint32_t best_size = ClusterOptionSize(best);
  if (candidate_size != best_size) return candidate_size > best_size;
  // The domain count is read from the option's own field, while the size comes from the list of
  // domains, so an option must carry both to be ranked properly.
  if (candidate.num_qculink_domains() != best.num_qculink_domains()) {
    return candidate.num_qculink_domains() < best.num_qculink_domains();
  }
  return best.qculink_topology() == yorngrpc::QCULD_TT_MESH && candidate.qculink_topology() == yorngrpc::QCULD_TT_TORUS;
}

}  // namespace

std::uint32_t ClusterOptionSize(const ClusterOption& option) {
  return static_cast<std::uint32_t>(option.qcu_link_domains_size()) * FirstDomainLength(option);
}

std::vector<ClusterOption> FilterBySize(const std::vector<ClusterOption>& options, std::uint32_t size) {
  std::vector<ClusterOption> kept;
  for (const ClusterOption& option : options) {
    if (ClusterOptionSize(option) < size || option.gw_topology() != yorngrpc::GWLD_TT_LOOPED) continue;
    const auto domains = static_cast<std::uint32_t>(option.qcu_link_domains_size());
    switch (option.qculink_topology()) {
      case yorngrpc::QCULD_TT_MESH:
        // The test for domains comes first because size % 0 is undefined, and an option without
        // domains gets this far when the wanted size is 0. For 2 domains of 4 agents, size 6 keeps
        // 3 agents of each, while size 5 does not divide evenly and drops the option.
        if (domains > 0 && size % domains == 0 && size / domains >= 1 && size / domains <= FirstDomainLength(option)) {
          kept.push_back(CutMesh(option, size / domains));
        }
        break;
      case yorngrpc::QCULD_TT_TORUS:
        if (ClusterOptionSize(option) == size) kept.push_back(option);
        break;
      default:
        break;
    }
  }
  return kept;
}

std::vector<ClusterOption> SortClustersBySuitability(std::vector<ClusterOption> options) {
  std::vector<ClusterOption> ranked;
  ranked.reserve(options.size());
  while (!options.empty()) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < options.size(); ++i) {
      // MoreSuitable is false for equal options, so the earliest of them is taken.
      if (MoreSuitable(options[i], options[best])) best = i;
    }
    ranked.push_back(std::move(options[best]));
    // The last option fills the gap, which avoids shifting the rest but changes their order: equal
    // options A, B, C, D come out as A, D, C, B. When the best is itself the last, the move would
    // be onto itself and is skipped.
    if (best != options.size() - 1) options[best] = std::move(options.back());
    options.pop_back();
  }
  return ranked;
}

std::vector<std::string> ClusterAgentList(const ClusterOption& option) {
  std::vector<std::string> agents;
  for (const auto& domain : option.qcu_link_domains()) {
    // Reverse iterators turn round the agents within a domain, while the domains keep their order.
    agents.insert(agents.end(), domain.agent_ids().rbegin(), domain.agent_ids().rend());
  }
  return agents;
}

}  // namespace qavo::cli
