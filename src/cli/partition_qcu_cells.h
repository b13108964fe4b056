// The QCU cells of the partition listings: a partition's QCUs in groups of
// four, one text per group, each QCU written with its place and the agent
// and hardware id that the cluster's listing gives it
// ("<topology id>=<agent>:<hw id>", with the QCU-link domain's topology id
// and a "." in front where the listing shows it). The cluster is listed
// once per partition; a QCU the listing does not give (or a failed
// listing) shows an empty agent id and hardware id 0.
//
// Thread-safety: as the client's calls.
#pragma once

#include <string>
#include <vector>

#include "cli/cmd_configs.h"

namespace yorngrpc {
class PartitionSpec;
}  // namespace yorngrpc

namespace qavo::cli {

enum class QcuPlace { kTopologyOnly, kWithDomain };

inline constexpr int kQcusPerRow = 4;

std::vector<std::string> QcuCells(const CmdConfigs& config, const yorngrpc::PartitionSpec& spec, QcuPlace place);

}  // namespace qavo::cli
