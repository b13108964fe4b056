// The tables of discovered cluster options: one named option about to be
// created, and the ranked list of options with the numbers by which one is
// picked. Each domain is a column, each agent position a row; the name (or
// number) and the two topologies stand on the middle row.
//
// A domain shorter than the longest leaves empty cells, and an option
// without domains still has one row, so that it can be seen and picked.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>
#include <vector>

#include "cli/discover/cluster_options.h"
#include "cli/output/pretty_table.h"

namespace qavo::cli {

PrettyTable NamedClusterTable(std::string_view name, const ClusterOption& option);
PrettyTable MultipleClustersTable(const std::vector<ClusterOption>& options);

}  // namespace qavo::cli
