#include "discovery/cluster_discovery.h"

#include <gtest/gtest.h>

#include "discovery/grid_side.h"
#include "qavoadmin.pb.h"
#include "testing/fleet/fleet_cabling_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "yorn.pb.h"

namespace qavo::discovery {
namespace {

using test::AddCable;
using test::GeneratedFleet;
using yornsim::DomainTopology;
using yornsim::FleetSpec;

constexpr auto kMesh = yorngrpc::QCULD_TT_MESH;
constexpr auto kTorus = yorngrpc::QCULD_TT_TORUS;
constexpr auto kAnyQcuLink = yorngrpc::QCULD_TT_UNDEFINED;
constexpr auto kLooped = yorngrpc::GWLD_TT_LOOPED;
constexpr auto kAnyGateway = yorngrpc::GWLD_TT_UNDEFINED;

AgentIDs Ids(std::initializer_list<const char*> names) {
  AgentIDs ids;
  for (const char* name : names) ids.emplace_back(name);
  return ids;
}

AgentOSFPCluster Cluster(std::vector<AgentIDs> columns, yorngrpc::QcuLinkDomainTopologyType topology) {
  return AgentOSFPCluster{
      .agents = std::move(columns), .qcu_link_domain_topology = topology, .gateway_link_domain_topology = kLooped};
}

AgentIDs AllAgents(const FleetSpec& fleet) {
  AgentIDs ids;
  for (const auto& machine : fleet.machines) ids.emplace_back(machine.id);
  return ids;
}

// Gives the machine `from` the identifier `to`, cables included.
void Rename(FleetSpec& fleet, const std::string& from, const std::string& to) {
  for (auto& machine : fleet.machines) {
    if (machine.id == from) machine.id = to;
  }
  for (auto& cable : fleet.cables) {
    for (yornsim::CableEnd* end : {&cable.a, &cable.b}) {
      if (end->machine == from) end->machine = to;
    }
  }
}

class ClusterDiscoveryTest : public testing::Test {
 protected:
  Result<std::vector<AgentOSFPCluster>> Discover(const FleetSpec& fleet,
                                                 yorngrpc::QcuLinkDomainTopologyType qcu_link = kAnyQcuLink,
                                                 yorngrpc::GatewayLinkDomainTopologyType gateway = kAnyGateway) {
    return Discover(fleet, AllAgents(fleet), qcu_link, gateway);
  }

  Result<std::vector<AgentOSFPCluster>> Discover(const FleetSpec& fleet, const AgentIDs& agents,
                                                 yorngrpc::QcuLinkDomainTopologyType qcu_link = kAnyQcuLink,
                                                 yorngrpc::GatewayLinkDomainTopologyType gateway = kAnyGateway) {
    Result<std::vector<AgentPortData>> data = AgentsPortData(test::CableDataOf(fleet));
    if (!data) return Fail(data.error());
    return DiscoverClusters(*data, agents, qcu_link, gateway, log_.logger());
  }

  test::RecordingLogger log_;
};

TEST_F(ClusterDiscoveryTest, ATorusComesBeforeItsMeshAndEachTopologyFiltersItsOwn) {
  const FleetSpec fleet = GeneratedFleet(2, 2, DomainTopology::kTorus);
  // Machine 1 of each domain is cabled above machine 0.
  const std::vector<AgentIDs> columns = {Ids({"d0-m1", "d0-m0"}), Ids({"d1-m1", "d1-m0"})};
  struct Case {
    yorngrpc::QcuLinkDomainTopologyType qcu_link;
    yorngrpc::GatewayLinkDomainTopologyType gateway;
    std::vector<AgentOSFPCluster> clusters;
  };
  const Case kCases[] = {
      {kAnyQcuLink, kAnyGateway, {Cluster(columns, kTorus), Cluster(columns, kMesh)}},
      {kAnyQcuLink, kLooped, {Cluster(columns, kTorus), Cluster(columns, kMesh)}},
      {kTorus, kAnyGateway, {Cluster(columns, kTorus)}},
      {kMesh, kLooped, {Cluster(columns, kMesh)}},
      {kAnyQcuLink, yorngrpc::GWLD_TT_SWITCHED, {}},
      {static_cast<yorngrpc::QcuLinkDomainTopologyType>(7), kAnyGateway, {}},
      {kAnyQcuLink, static_cast<yorngrpc::GatewayLinkDomainTopologyType>(7), {}},
  };
  for (const Case& c : kCases) {
    const auto clusters = Discover(fleet, c.qcu_link, c.gateway);
    ASSERT_TRUE(clusters) << clusters.error().message();
    EXPECT_EQ(*clusters, c.clusters) << c.qcu_link << " " << c.gateway;
  }
}

TEST_F(ClusterDiscoveryTest, WithoutTheWrapAroundCablesOrWithCrossedOnesTheClusterIsAMeshOnly) {
  FleetSpec crossed = GeneratedFleet(2, 2);
  for (const char* domain : {"d0", "d1"}) {
    for (int k = 0; k < 4; ++k) {
      AddCable(crossed, std::string(domain) + "-m1", 5 + k, std::string(domain) + "-m0", 1 + (k + 1) % 4);
    }
  }
  const std::vector<AgentIDs> columns = {Ids({"d0-m1", "d0-m0"}), Ids({"d1-m1", "d1-m0"})};
  for (const FleetSpec& fleet : {GeneratedFleet(2, 2), crossed}) {
    EXPECT_EQ(Discover(fleet).value(), std::vector<AgentOSFPCluster>{Cluster(columns, kMesh)});
    EXPECT_TRUE(Discover(fleet, kTorus).value().empty());
  }
}

TEST_F(ClusterDiscoveryTest, TwoMachinesJoinedByTwoGatewayCablesFormOneLoopedRow) {
  // The generator loops two domains of one machine each: d0's gateway cage
  // 1 to d1's cage 2, and d1's cage 1 to d0's cage 2.
  const FleetSpec fleet = GeneratedFleet(2, 1);
  const std::vector<AgentOSFPCluster> expected = {Cluster({Ids({"d0-m0"}), Ids({"d1-m0"})}, kMesh)};
  EXPECT_EQ(Discover(fleet).value(), expected);
}

TEST_F(ClusterDiscoveryTest, LargerGeneratedClustersInTheirCanonicalRotation) {
  const FleetSpec fleet = GeneratedFleet(4, 3, DomainTopology::kTorus);
  const auto clusters = Discover(fleet).value();
  // Only the full width is looped: its torus and mesh variants.
  ASSERT_EQ(clusters.size(), 2u);
  const std::vector<AgentIDs> columns = {Ids({"d0-m2", "d0-m1", "d0-m0"}), Ids({"d1-m2", "d1-m1", "d1-m0"}),
                                         Ids({"d2-m2", "d2-m1", "d2-m0"}), Ids({"d3-m2", "d3-m1", "d3-m0"})};
  EXPECT_EQ(clusters[0], Cluster(columns, kTorus));
  EXPECT_EQ(clusters[1], Cluster(columns, kMesh));
}

TEST_F(ClusterDiscoveryTest, RowsAndColumnsStartWhereTheCanonicalRotationSays) {
  // A torus column, top down m1, m0, m2 (each machine's gateway cages
  // cabled together): its rows start with the greatest identifier.
  FleetSpec column = GeneratedFleet(1, 3, DomainTopology::kTorus);
  Rename(column, "d0-m0", "b");
  Rename(column, "d0-m1", "c");
  Rename(column, "d0-m2", "a");
  const std::vector<AgentIDs> rotated = {Ids({"c", "b", "a"})};
  EXPECT_EQ(Discover(column).value(),
            (std::vector<AgentOSFPCluster>{Cluster(rotated, kTorus), Cluster(rotated, kMesh)}));

  // A looped row of three: its columns start with the smallest identifier.
  FleetSpec row = GeneratedFleet(3, 1);
  Rename(row, "d0-m0", "b");
  Rename(row, "d1-m0", "a");
  Rename(row, "d2-m0", "c");
  EXPECT_EQ(Discover(row).value(), std::vector<AgentOSFPCluster>{Cluster({Ids({"a"}), Ids({"c"}), Ids({"b"})}, kMesh)});
}

TEST_F(ClusterDiscoveryTest, NothingToDiscover) {
  EXPECT_TRUE(Discover(GeneratedFleet(2, 2), AgentIDs{}).value().empty());
  // One machine without cables: its width-1 cluster is not looped.
  FleetSpec single = GeneratedFleet(1, 1);
  single.cables.clear();
  EXPECT_TRUE(Discover(single).value().empty());
  // Agents asked for that report no cable data take no part.
  EXPECT_TRUE(Discover(GeneratedFleet(2, 1), Ids({"d0-m0", "elsewhere"})).value().empty());
}

TEST_F(ClusterDiscoveryTest, AnOpticalCableOfAnAgentConsideredFailsTheCall) {
  FleetSpec fleet = GeneratedFleet(2, 2, DomainTopology::kTorus);
  ASSERT_EQ(fleet.cables[0].a, (yornsim::CableEnd{"d0-m0", 5}));
  fleet.cables[0].record.type = "optical";
  const auto clusters = Discover(fleet);
  ASSERT_FALSE(clusters);
  EXPECT_EQ(clusters.error().message(), "only copper cables are currently supported: d0-m0:5 [QCU-Link]");
  // The cable checks concern the agents considered only.
  EXPECT_TRUE(Discover(fleet, Ids({"d1-m0", "d1-m1"})));
}

TEST_F(ClusterDiscoveryTest, NeighboursNeedAllFourCablesOfASideToOneAgent) {
  // d0-m0's upper cages lead to two machines, d1-m0's to three of four.
  FleetSpec fleet = GeneratedFleet(4, 1);
  fleet.cables.clear();
  for (int k = 0; k < 4; ++k) AddCable(fleet, "d0-m0", 5 + k, k < 2 ? "d1-m0" : "d2-m0", 1 + k);
  for (int k = 0; k < 3; ++k) AddCable(fleet, "d1-m0", 5 + k, "d3-m0", 1 + k);
  Result<std::vector<AgentPortData>> data = AgentsPortData(test::CableDataOf(fleet));
  AgentOSFPGraph graph;
  graph.AddAllAgents(*data);
  ASSERT_TRUE(graph.AddAllConnections(*data, true));
  EXPECT_EQ(FindNeighbour(GridSide::kTop, AgentID("d0-m0"), graph), std::nullopt);
  EXPECT_EQ(FindNeighbour(GridSide::kTop, AgentID("d1-m0"), graph), std::nullopt);
  EXPECT_EQ(FindNeighbour(GridSide::kBottom, AgentID("d1-m0"), graph), std::nullopt);
}

TEST_F(ClusterDiscoveryTest, RunsOfTheFirstAndLastRowJoinAcrossTheWrapAround) {
  // Three rows of two columns; the middle row's gateway cables are missing,
  // so width 2 has runs in the first and last rows only. The QCU-link
  // cables make a torus.
  FleetSpec fleet = GeneratedFleet(2, 3, DomainTopology::kTorus);
  std::erase_if(fleet.cables, [](const yornsim::CableSpec& cable) {
    return cable.kind == yornsim::CableKind::kGateway && cable.a.machine.ends_with("-m1");
  });
  const auto clusters = Discover(fleet, kMesh).value();
  // Rows top down: m2, m1, m0. The two runs stack last row first.
  ASSERT_FALSE(clusters.empty());
  EXPECT_EQ(clusters[0], Cluster({Ids({"d0-m0", "d0-m2"}), Ids({"d1-m0", "d1-m2"})}, kMesh));
}

TEST_F(ClusterDiscoveryTest, CablingThatDoesNotFitAGridDropsAnAgentWithAWarning) {
  // a is left of b; c sits above a and e right of c, d above b: e and d
  // both take the cell above b, and d, placed later, wins it.
  FleetSpec fleet = GeneratedFleet(5, 1);
  fleet.cables.clear();
  const auto up = [&](const std::string& lower, const std::string& upper) {
    for (int k = 0; k < 4; ++k) AddCable(fleet, lower, 5 + k, upper, 1 + k);
  };
  AddCable(fleet, "d0-m0", yorngrpc::OSFP_GW_LINK_1, "d1-m0", yorngrpc::OSFP_GW_LINK_2);
  up("d0-m0", "d2-m0");
  up("d1-m0", "d3-m0");
  AddCable(fleet, "d2-m0", yorngrpc::OSFP_GW_LINK_1, "d4-m0", yorngrpc::OSFP_GW_LINK_2);
  ASSERT_TRUE(Discover(fleet));
  const auto dropped = log_.Events("agent_dropped_from_grid");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["detail"]["dropped_agent"], "d4-m0");
  EXPECT_EQ(dropped[0]["detail"]["agent"], "d3-m0");
}

}  // namespace
}  // namespace qavo::discovery
