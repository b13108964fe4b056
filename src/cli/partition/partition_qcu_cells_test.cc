#include "cli/partition/partition_qcu_cells.h"

#include <gtest/gtest.h>

#include "qavoadmin.pb.h"
#include "qavouser.pb.h"

namespace qavo::cli {
namespace {

// Cluster `id` whose QCU t of QCU-link domain 1 sits on `agent` with
// hardware id 10 + t, for t from 0 to 5.
yorngrpc::Cluster ClusterOnAgent(std::string id, std::string agent) {
  yorngrpc::Cluster cluster;
  cluster.set_id(std::move(id));
  yorngrpc::QcuLinkDomainSpec& domain = *cluster.mutable_spec()->add_qcu_link_domains();
  for (std::uint32_t t = 0; t < 6; ++t) {
    yorngrpc::QcuLinkDomainQcu& qcu = *domain.add_qcus();
    qcu.set_agent_id(agent);
    qcu.set_qcu_hw_id(10 + t);
    qcu.set_qculink_domain_id(1);
    qcu.set_topology_id(t);
  }
  return cluster;
}

// Five QCUs of cluster c1 in domain 1, the last one at a place the cluster
// does not have.
yorngrpc::PartitionSpec FiveQcus() {
  yorngrpc::PartitionSpec spec;
  spec.set_cluster_id("c1");
  for (std::uint32_t t : {0u, 1u, 2u, 3u, 9u}) {
    yorngrpc::PartitionQcu& qcu = *spec.add_qcus();
    qcu.set_qculink_domain_topology_id(1);
    qcu.set_topology_id(t);
  }
  return spec;
}

TEST(QcuCellsTest, GroupsOfFourNamedByTheFirstClusterOfThePartitionsId) {
  const std::vector<yorngrpc::Cluster> clusters = {ClusterOnAgent("c0", "other"), ClusterOnAgent("c1", "m1"),
                                                   ClusterOnAgent("c1", "later")};
  struct Case {
    QcuPlace place;
    std::vector<std::string> cells;
  };
  const Case cases[] = {
      {QcuPlace::kTopologyOnly, {"0=m1:10 1=m1:11 2=m1:12 3=m1:13", "9=:0"}},
      {QcuPlace::kWithDomain, {"1.0=m1:10 1.1=m1:11 1.2=m1:12 1.3=m1:13", "1.9=:0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(QcuCells(clusters, FiveQcus(), c.place), c.cells);
}

TEST(QcuCellsTest, AClusterMissingFromTheListingShowsNoAgents) {
  EXPECT_EQ(QcuCells({}, FiveQcus(), QcuPlace::kTopologyOnly),
            (std::vector<std::string>{"0=:0 1=:0 2=:0 3=:0", "9=:0"}));
  EXPECT_TRUE(QcuCells({}, yorngrpc::PartitionSpec(), QcuPlace::kWithDomain).empty());
}

}  // namespace
}  // namespace qavo::cli
