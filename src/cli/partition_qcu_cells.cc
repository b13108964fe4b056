/*
 * Renders a partition's QCUs as listing texts, looking each one up in a cluster fetched once.
 * Entries collect in one string, which is cut off as a cell after each full group and after the
 * last QCU.
 */
#include "cli/partition_qcu_cells.h"

#include <fmt/format.h>

#include "base/white_space.h"
#include "cli/client_lookups.h"
#include "qavoadmin.pb.h"

namespace qavo::cli {

std::vector<std::string> QcuCells(const CmdConfigs& config, const yorngrpc::PartitionSpec& spec, QcuPlace place) {
  // One listing of the cluster serves every QCU of the partition.
  const Result<yorngrpc::Cluster> cluster = GetClusterByID(*config.client, config.ctx, spec.cluster_id());
  std::vector<std::string> cells;
  std::string cell;
  for (int index = 0; index < spec.qcus_size(); ++index) {
    const yorngrpc::PartitionQcu& qcu = spec.qcus(index);
    const std::uint32_t domain = qcu.qculink_domain_topology_id();
    const yorngrpc::QcuLinkDomainQcu* found = cluster ? FindClusterQCU(*cluster, domain, qcu.topology_id()) : nullptr;
    if (place == QcuPlace::kWithDomain) cell += fmt::format("{}.", domain);
    cell += fmt::format("{}={}:{} ", qcu.topology_id(), found != nullptr ? found->agent_id() : "",
                        found != nullptr ? found->qcu_hw_id() : 0);
    // Six QCUs close a cell at index 3 and another, of two, at index 5. Trimming drops the space
    // that follows the last entry.
    if ((index + 1) % kQcusPerRow == 0 || index + 1 == spec.qcus_size()) {
      cells.emplace_back(TrimWhiteSpace(cell));
      cell.clear();
    }
  }
  return cells;
}

}  // namespace qavo::cli
