/*
 * Lays out cluster options as text tables, either one option under its name or a list numbered by
 * position. Both public functions write a header from HeaderRow and let AddOptionRows add the
 * body, with separators around each option. The column count given to the header must also go to
 * AddOptionRows, or rows and header would differ in width.
 */
#include "cli/discover/cluster_option_tables.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "cli/cluster/topology_names.h"
#include "cli/output/ascii_lower_case.h"
#include "qavoadmin.pb.h"

namespace qavo::cli {

namespace {

Row HeaderRow(std::string_view first, int domains) {
  Row row{std::string(first), "QCU-Link Topology", "GW-Link Topology"};
  for (int domain = 1; domain <= domains; ++domain) row.push_back(fmt::format("QCU-Link Domain {}", domain));
  return row;
}

// The option's rows, its label on the middle one, its domain cells padded
// to `columns`.
void AddOptionRows(PrettyTable& table, std::string_view label, const ClusterOption& option, int columns) {
  int rows = 1;
  for (const auto& domain : option.qcu_link_domains()) rows = std::max(rows, domain.agent_ids_size());
  // The division rounds down, so with an even count the label stands on the upper of the two
  // middle rows: 4 rows give index 1, 2 rows give index 0.
  const int middle = (rows - 1) / 2;
  for (int i = 0; i < rows; ++i) {
    Row row(3);
    if (i == middle) {
      row = Row{std::string(label), AsciiLowerCase(GetQcuLinkDomTopologyTypeStr(option.qculink_topology())),
                AsciiLowerCase(GetGWTopologyTypeStr(option.gw_topology()))};
    }
    for (const auto& domain : option.qcu_link_domains()) {
      row.push_back(i < domain.agent_ids_size() ? domain.agent_ids(i) : "");
    }
    // Fills up the cells of missing domains. Taking the larger of the two counts keeps resize from
    // cutting off domains when `columns` is too small.
    row.resize(3 + static_cast<std::size_t>(std::max(columns, option.qcu_link_domains_size())));
    table.AddRow(std::move(row));
  }
}

}  // namespace

PrettyTable NamedClusterTable(std::string_view name, const ClusterOption& option) {
  PrettyTable table;
  table.AddHeader(HeaderRow("Name", option.qcu_link_domains_size()));
  table.AddSeparator();
  AddOptionRows(table, name, option, option.qcu_link_domains_size());
  table.AddSeparator();
  return table;
}

PrettyTable MultipleClustersTable(const std::vector<ClusterOption>& options) {
  // Starting at 1 keeps one domain column even when the list is empty or no option has a domain.
  int columns = 1;
  for (const ClusterOption& option : options) columns = std::max(columns, option.qcu_link_domains_size());
  PrettyTable table;
  table.AddHeader(HeaderRow("ID", columns));
  table.AddSeparator();
  for (std::size_t id = 0; id < options.size(); ++id) {
    // The number is the position in `options`, starting at 0, so it is valid only for the same
    // list in the same order.
    AddOptionRows(table, std::to_string(id), options[id], columns);
    table.AddSeparator();
  }
  return table;
}

}  // namespace qavo::cli
