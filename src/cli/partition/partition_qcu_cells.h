// The QCU cells of the partition listings: a partition's QCUs in groups of
// four, one text per group, each QCU written with its place and the agent
// and hardware id that the cluster's listing gives it
// ("<topology id>=<agent>:<hw id>", with the QCU-link domain's topology id
// and a "." in front where the listing shows it). One listing of the
// clusters serves every partition a command shows; a QCU the listing does
// not give (or a failed listing) shows an empty agent id and hardware id 0.
//
// Thread-safety: QcuCells is a pure function; ListClustersForQcuCells is
// as the client's calls.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/frame/cmd_configs.h"

namespace yorngrpc {
class Cluster;
class PartitionSpec;
}  // namespace yorngrpc

namespace qavo::cli {

enum class QcuPlace { kTopologyOnly, kWithDomain };

inline constexpr int kQcusPerRow = 4;

// The controller's clusters; none when the listing fails.
std::vector<yorngrpc::Cluster> ListClustersForQcuCells(const CmdConfigs& config);

// The cells of `spec`'s QCUs, named by the first of `clusters` whose id is
// the partition's cluster id.
std::vector<std::string> QcuCells(std::span<const yorngrpc::Cluster> clusters, const yorngrpc::PartitionSpec& spec,
                                  QcuPlace place);

}  // namespace qavo::cli
