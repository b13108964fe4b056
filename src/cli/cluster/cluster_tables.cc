/*
 * Turns cluster messages into rows of text for PrettyTable. Both tables share two helpers, one
 * naming the QCU-link topology and one adding up the QCUs of the domains. The details table then
 * walks the domains again and breaks the QCUs of each into rows of limited width.
 */
#include "cli/cluster/cluster_tables.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "cli/cluster/topology_names.h"
#include "qavoadmin.pb.h"

namespace qavo::cli {

namespace {

constexpr int kQcusPerRow = 4;

// The first domain speaks for the whole cluster; the topologies of later domains are not looked
// at. The empty check must come before index 0 is read.
std::string FirstDomainTopology(const yorngrpc::ClusterSpec& spec) {
  const yorngrpc::QcuLinkDomainTopologyType topology =
      spec.qcu_link_domains().empty() ? yorngrpc::QCULD_TT_UNDEFINED : spec.qcu_link_domains(0).topology();
  return std::string(GetQcuLinkDomTopologyTypeStr(topology));
}

// Sums over the domains: two domains with 4 and 8 QCUs give 12, and a cluster without domains
// gives 0.
int QcuCount(const yorngrpc::ClusterSpec& spec) {
  int count = 0;
  for (const yorngrpc::QcuLinkDomainSpec& domain : spec.qcu_link_domains()) count += domain.qcus_size();
  return count;
}

// Topology id 3 on agent "ag1" with qcu_hw_id 7 reads "3=ag1:7".
std::string QcuCell(const yorngrpc::QcuLinkDomainQcu& qcu) {
  return fmt::format("{}={}:{}", qcu.topology_id(), qcu.agent_id(), qcu.qcu_hw_id());
}

}  // namespace

PrettyTable ClusterDetailsTable(const yorngrpc::Cluster& cluster) {
  const yorngrpc::ClusterSpec& spec = cluster.spec();
  PrettyTable table;
  table.AddSeparator();
  table.AddRow(Row{"Cluster", cluster.id()});
  table.AddRow(Row{"GW-Link Topology", std::string(GetGWTopologyTypeStr(spec.topology()))});
  table.AddRow(Row{"Number of QLDs", std::to_string(spec.qcu_link_domains_size())});
  table.AddRow(Row{"QCU-Link Topology", FirstDomainTopology(spec)});
  table.AddRow(Row{"Number of QCUs", std::to_string(QcuCount(spec))});
  for (int domain = 0; domain < spec.qcu_link_domains_size(); ++domain) {
    // The label stands only beside domain 0, so that the rows below it read as one block.
    table.AddRow(Row{domain == 0 ? "QCUs" : "", fmt::format("QCU-Link Domain {}", domain)});
    const auto& qcus = spec.qcu_link_domains(domain).qcus();
    // Ten QCUs make rows starting at 0, 4 and 8, the last holding two. An empty domain keeps its
    // heading row and adds none.
    for (int first = 0; first < qcus.size(); first += kQcusPerRow) {
      std::vector<std::string> cells;
      for (int i = first; i < std::min(first + kQcusPerRow, qcus.size()); ++i) cells.push_back(QcuCell(qcus[i]));
      table.AddRow(Row{"", fmt::format("{}", fmt::join(cells, " "))});
    }
  }
  table.AddSeparator();
  return table;
}

PrettyTable ClusterListTable(const std::vector<yorngrpc::Cluster>& clusters) {
  PrettyTable table;
  table.AddHeader(Row{"Cluster", "GW Topology", "QLDs", "QLD Topology", "QCUs"});
  table.AddSeparator();
  for (const yorngrpc::Cluster& cluster : clusters) {
    table.AddRow(Row{cluster.id(), std::string(GetGWTopologyTypeStr(cluster.spec().topology())),
                     std::to_string(cluster.spec().qcu_link_domains_size()), FirstDomainTopology(cluster.spec()),
                     std::to_string(QcuCount(cluster.spec()))});
  }
  table.AddSeparator();
  return table;
}

}  // namespace qavo::cli
