// The tables with which the administrator tool shows clusters: the details
// of one cluster with the QCUs of each QCU-link domain, and the listing of
// every cluster. A cluster without any QCU-link domain shows the QCU-link
// topology UNDEFINED.
//
// Thread-safety: pure functions.
#pragma once

#include <vector>

#include "cli/output/pretty_table.h"

namespace yorngrpc {
class Cluster;
}  // namespace yorngrpc

namespace qavo::cli {

PrettyTable ClusterDetailsTable(const yorngrpc::Cluster& cluster);
PrettyTable ClusterListTable(const std::vector<yorngrpc::Cluster>& clusters);

}  // namespace qavo::cli
