/*
 * Turns a partition's QCU list into table cells, looking up each QCU in a cluster listing that the
 * caller fetched beforehand. A failed fetch becomes an empty list, so the cells still appear,
 * without agents.
 */
#include "cli/partition/partition_qcu_cells.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/white_space.h"
#include "cli/client/client_lookups.h"
#include "qavoadmin.pb.h"

namespace qavo::cli {

std::vector<yorngrpc::Cluster> ListClustersForQcuCells(const CmdConfigs& config) {
  Result<std::vector<yorngrpc::Cluster>> clusters = config.client->ListClusters(config.ctx);
  if (!clusters) return {};
  return std::move(*clusters);
}

std::vector<std::string> QcuCells(std::span<const yorngrpc::Cluster> clusters, const yorngrpc::PartitionSpec& spec,
                                  QcuPlace place) {
  const auto cluster = std::ranges::find(clusters, spec.cluster_id(), &yorngrpc::Cluster::id);
  std::vector<std::string> cells;
  std::string cell;
  for (int index = 0; index < spec.qcus_size(); ++index) {
    const yorngrpc::PartitionQcu& qcu = spec.qcus(index);
    const std::uint32_t domain = qcu.qculink_domain_topology_id();
    // The cluster test must come first, as the end iterator may not be dereferenced.
    const yorngrpc::QcuLinkDomainQcu* found =
        cluster != clusters.end() ? FindClusterQCU(*cluster, domain, qcu.topology_id()) : nullptr;
    if (place == QcuPlace::kWithDomain) cell += fmt::format("{}.", domain);
    cell += fmt::format("{}={}:{} ", qcu.topology_id(), found != nullptr ? found->agent_id() : "",
                        found != nullptr ? found->qcu_hw_id() : 0);
    // Closes a cell after every fourth QCU and after the last: five QCUs close at index 3 and
    // index 4. Trimming drops the space that follows each QCU.
    if ((index + 1) % kQcusPerRow == 0 || index + 1 == spec.qcus_size()) {
      cells.emplace_back(TrimWhiteSpace(cell));
      cell.clear();
    }
  }
  return cells;
}

}  // namespace qavo::cli
