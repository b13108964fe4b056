#include "cli/partition_qcu_cells.h"

#include <fmt/format.h>

#include "base/white_space.h"
#include "cli/client_lookups.h"
#include "qavoadmin.pb.h"

namespace qavo::cli {

std::vector<std::string> QcuCells(const CmdConfigs& config, const yorngrpc::PartitionSpec& spec, QcuPlace place) {
  std::vector<std::string> cells;
  std::string cell;
  for (int index = 0; index < spec.qcus_size(); ++index) {
    const yorngrpc::PartitionQcu& qcu = spec.qcus(index);
    const std::uint32_t domain = qcu.qculink_domain_topology_id();
    const Result<std::string> agent =
        GetQcuAgentID(*config.client, config.ctx, spec.cluster_id(), domain, qcu.topology_id());
    const Result<std::uint32_t> hw_id =
        GetQcuHwID(*config.client, config.ctx, spec.cluster_id(), domain, qcu.topology_id());
    if (place == QcuPlace::kWithDomain) cell += fmt::format("{}.", domain);
    cell += fmt::format("{}={}:{} ", qcu.topology_id(), agent.value_or(""), hw_id.value_or(0));
    if ((index + 1) % kQcusPerRow == 0 || index + 1 == spec.qcus_size()) {
      cells.emplace_back(TrimWhiteSpace(cell));
      cell.clear();
    }
  }
  return cells;
}

}  // namespace qavo::cli
