// Golden candidate lists. Each expected list is written out from the
// listing rules: per domain the aligned windows of each size the routing
// allows in it (smaller sizes first, windows by start), then the
// multi-domain candidates of the gateway routing. Placement takes the first
// candidate that passes its filters, so a change of order must fail here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fabric/cluster/cluster.h"
#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ClusterFixture;
using fabric_testing::Concat;
using fabric_testing::MakeCluster;
using fabric_testing::MappingText;
using fabric_testing::MappingTexts;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr yorngrpc::Platform kPlatforms[] = {yorngrpc::PT_QCUM_P1, yorngrpc::PT_QCUM_P2, yorngrpc::PT_QCUM_P2W};

// The seven DNC windows of a 4-QCU domain d: sizes 1, 2, 4.
std::vector<std::string> FourQcuDncWindows(int d) {
  std::vector<std::string> windows;
  for (const char* positions : {"[0]", "[1]", "[2]", "[3]", "[0-1]", "[2-3]", "[0-3]"}) {
    windows.push_back("d" + std::to_string(d) + positions);
  }
  return windows;
}

TEST(PartitionCandidatesTest, TwoMeshDomainsUnderDncOnEveryPlatform) {
  for (yorngrpc::Platform platform : kPlatforms) {
    const Cluster cluster = MakeCluster({.domains = 2, .platform = platform}).model;
    const std::vector<PartitionMapping> mappings =
        cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR);
    EXPECT_THAT(MappingTexts(mappings),
                ElementsAreArray(Concat({FourQcuDncWindows(0), FourQcuDncWindows(1), {"d0[0-3] + d1[0-3]"}})))
        << platform;
    for (const PartitionMapping& mapping : mappings) {
      EXPECT_EQ(mapping.gateway_routing, GatewayRouting::DGWR);
      for (const QcuLinkMappingSegment& segment : mapping.qcu_link_mapping_segments) {
        EXPECT_EQ(segment.routing, QcuLinkDomainRouting::DNC);
      }
    }
  }
}

TEST(PartitionCandidatesTest, RingRoutingsNeedTorusDomains) {
  const Cluster mesh = MakeCluster({.domains = 2}).model;
  EXPECT_THAT(mesh.ListPartitionMappings(QcuLinkDomainRouting::RINGSWNC, GatewayRouting::DGWR), IsEmpty());
  EXPECT_THAT(mesh.ListPartitionMappings(QcuLinkDomainRouting::BTNC, GatewayRouting::DGWR), IsEmpty());

  for (yorngrpc::Platform platform : kPlatforms) {
    const Cluster torus =
        MakeCluster(
            {.domains = 2, .agents_per_domain = 4, .domain_topology = yorngrpc::QCULD_TT_TORUS, .platform = platform})
            .model;
    EXPECT_THAT(MappingTexts(torus.ListPartitionMappings(QcuLinkDomainRouting::BTNC, GatewayRouting::DGWR)),
                ElementsAre("d0[0-15]", "d1[0-15]", "d0[0-15] + d1[0-15]"))
        << platform;
  }
}

TEST(PartitionCandidatesTest, TorusDomainOfSixteenUnderSwnc) {
  // SWNC sizes 1..64 that fit 16 QCUs: 16 + 8 + 4 + 2 + 1 windows.
  const Cluster cluster =
      MakeCluster({.domains = 1, .agents_per_domain = 4, .domain_topology = yorngrpc::QCULD_TT_TORUS}).model;
  const std::vector<std::string> texts =
      MappingTexts(cluster.ListPartitionMappings(QcuLinkDomainRouting::SWNC, GatewayRouting::DGWR));
  ASSERT_EQ(texts.size(), 31u);
  EXPECT_EQ(texts[0], "d0[0]");
  EXPECT_EQ(texts[15], "d0[15]");
  EXPECT_EQ(texts[16], "d0[0-1]");
  EXPECT_EQ(texts[23], "d0[14-15]");
  EXPECT_EQ(texts[24], "d0[0-3]");
  EXPECT_EQ(texts[27], "d0[12-15]");
  EXPECT_EQ(texts[28], "d0[0-7]");
  EXPECT_EQ(texts[29], "d0[8-15]");
  EXPECT_EQ(texts[30], "d0[0-15]");
}

TEST(PartitionCandidatesTest, DncLeavesDomainsOfMoreThanSixteenWholeOnlyAcrossDomains) {
  // Domains of 32 QCUs: DNC windows stop at 16, but a multi-domain segment
  // always covers its whole domain.
  const Cluster cluster = MakeCluster({.domains = 2, .agents_per_domain = 8}).model;
  const std::vector<std::string> texts =
      MappingTexts(cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR));
  ASSERT_EQ(texts.size(), 2u * (32 + 16 + 8 + 4 + 2) + 1);
  EXPECT_EQ(texts[61], "d0[16-31]");
  EXPECT_EQ(texts.back(), "d0[0-31] + d1[0-31]");
}

TEST(PartitionCandidatesTest, MultiDomainCandidatesFollowTheGatewayRouting) {
  // Three domains of one 4-QCU machine each.
  const std::vector<std::string> singles = Concat({FourQcuDncWindows(0), FourQcuDncWindows(1), FourQcuDncWindows(2)});
  struct Case {
    const char* name;
    yorngrpc::GatewayLinkDomainTopologyType topology;
    GatewayRouting gw_routing;
    std::vector<std::string> multi;
  };
  const Case cases[] = {
      // Masks 3, 5, 6, 7 in increasing order.
      {"swring on switched",
       yorngrpc::GWLD_TT_SWITCHED,
       GatewayRouting::SWRING,
       {"d0[0-3] + d1[0-3]", "d0[0-3] + d2[0-3]", "d1[0-3] + d2[0-3]", "d0[0-3] + d1[0-3] + d2[0-3]"}},
      {"dgwr on switched",
       yorngrpc::GWLD_TT_SWITCHED,
       GatewayRouting::DGWR,
       {"d0[0-3] + d1[0-3]", "d1[0-3] + d2[0-3]", "d0[0-3] + d1[0-3] + d2[0-3]"}},
      {"dgwr on looped",
       yorngrpc::GWLD_TT_LOOPED,
       GatewayRouting::DGWR,
       {"d0[0-3] + d1[0-3]", "d1[0-3] + d2[0-3]", "d0[0-3] + d1[0-3] + d2[0-3]"}},
      {"gwring on looped", yorngrpc::GWLD_TT_LOOPED, GatewayRouting::GWRING, {"d0[0-3] + d1[0-3] + d2[0-3]"}},
      {"gwring on undefined reads as looped",
       yorngrpc::GWLD_TT_UNDEFINED,
       GatewayRouting::GWRING,
       {"d0[0-3] + d1[0-3] + d2[0-3]"}},
      {"gwring on switched", yorngrpc::GWLD_TT_SWITCHED, GatewayRouting::GWRING, {}},
      {"swring on looped", yorngrpc::GWLD_TT_LOOPED, GatewayRouting::SWRING, {}},
  };
  for (const Case& c : cases) {
    for (yorngrpc::Platform platform : kPlatforms) {
      const Cluster cluster = MakeCluster({.domains = 3, .topology = c.topology, .platform = platform}).model;
      const std::vector<PartitionMapping> mappings =
          cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, c.gw_routing);
      EXPECT_THAT(MappingTexts(mappings), ElementsAreArray(Concat({singles, c.multi}))) << c.name << " " << platform;
      for (const PartitionMapping& mapping : mappings) EXPECT_EQ(mapping.gateway_routing, c.gw_routing) << c.name;
    }
  }
}

TEST(PartitionCandidatesTest, RunsOverFourDomainsComeShortestFirst) {
  const Cluster cluster = MakeCluster({.domains = 4, .qcus_per_agent = 1}).model;
  EXPECT_THAT(MappingTexts(cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR)),
              ElementsAre("d0[0]", "d1[0]", "d2[0]", "d3[0]", "d0[0] + d1[0]", "d1[0] + d2[0]", "d2[0] + d3[0]",
                          "d0[0] + d1[0] + d2[0]", "d1[0] + d2[0] + d3[0]", "d0[0] + d1[0] + d2[0] + d3[0]"));
}

Cluster UnequalCluster(std::size_t second_size, QcuLinkDomainTopology second_topology) {
  const AgentDetails agent = AgentDetails::New(AgentID("a0"), Platform::QCUMP2, {}, "").details;
  QcuLinkDomain first{QcuLinkDomainTopology::MESH, {}, Platform::QCUMP2};
  QcuLinkDomain second{second_topology, {}, Platform::QCUMP2};
  for (int hw = 0; hw < 16; ++hw) first.qcus.emplace_back(agent, hw % 4, 0);
  for (std::size_t hw = 0; hw < second_size; ++hw) second.qcus.emplace_back(agent, hw % 4, 1);
  return Cluster(GatewayLinkDomainTopology::LOOPED, {first, second});
}

TEST(PartitionCandidatesTest, DomainsThatDifferOfferNothing) {
  for (const Cluster& cluster :
       {UnequalCluster(8, QcuLinkDomainTopology::MESH), UnequalCluster(16, QcuLinkDomainTopology::TORUS),
        Cluster(GatewayLinkDomainTopology::LOOPED, {})}) {
    EXPECT_THAT(cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR), IsEmpty());
    EXPECT_THAT(cluster.ListPartitions(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR, ConfigTypeKepNativeDefault),
                IsEmpty());
    EXPECT_THAT(cluster.ListAllocationMappings(), IsEmpty());
  }
}

TEST(PartitionCandidatesTest, SubsetsOfManyDomainsComeOneAtATime) {
  const Cluster cluster =
      MakeCluster(
          {.domains = SubsetEnumerator::kMaxMembers, .qcus_per_agent = 1, .topology = yorngrpc::GWLD_TT_SWITCHED})
          .model;
  PartitionCandidates candidates = cluster.PartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::SWRING);
  for (int d = 0; d < SubsetEnumerator::kMaxMembers; ++d) ASSERT_EQ(candidates.Next()->Size(), 1);
  // Masks 3, 5, 6, 7, 9: the first subsets of the 2^20, made without the rest.
  std::vector<std::string> first_subsets;
  for (int i = 0; i < 5; ++i) first_subsets.push_back(MappingText(*candidates.Next()));
  EXPECT_THAT(first_subsets,
              ElementsAre("d0[0] + d1[0]", "d0[0] + d2[0]", "d1[0] + d2[0]", "d0[0] + d1[0] + d2[0]", "d0[0] + d3[0]"));
  EXPECT_TRUE(candidates.warnings().Empty());
}

TEST(PartitionCandidatesTest, SubsetsOverTooManyDomainsAreLeftOutWithOneWarning) {
  const int domains = SubsetEnumerator::kMaxMembers + 1;
  const Cluster cluster =
      MakeCluster({.domains = domains, .qcus_per_agent = 1, .topology = yorngrpc::GWLD_TT_SWITCHED}).model;
  PartitionCandidates candidates = cluster.PartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::SWRING);
  int count = 0;
  while (candidates.Next()) ++count;
  EXPECT_EQ(count, domains);
  EXPECT_THAT(candidates.warnings().list(),
              ElementsAre(Warning("partitions over several qculink domains of a switched cluster are not listed for "
                                  "more than 20 qculink domains; the cluster has 21")));
}

TEST(AllocationCandidatesTest, AlignedWindowsThenRunsOfWholeDomains) {
  const Cluster cluster = MakeCluster({.domains = 2, .agents_per_domain = 4}).model;
  EXPECT_THAT(
      MappingTexts(cluster.ListAllocationMappings()),
      ElementsAre("d0[0-3]", "d0[4-7]", "d0[8-11]", "d0[12-15]", "d0[0-7]", "d0[8-15]", "d0[0-15]", "d1[0-3]",
                  "d1[4-7]", "d1[8-11]", "d1[12-15]", "d1[0-7]", "d1[8-15]", "d1[0-15]", "d0[0-15] + d1[0-15]"));
}

TEST(AllocationCandidatesTest, DomainsSmallerThanFourOfferOnlyRuns) {
  const Cluster cluster = MakeCluster({.domains = 3, .qcus_per_agent = 2}).model;
  EXPECT_THAT(MappingTexts(cluster.ListAllocationMappings()),
              ElementsAre("d0[0-1] + d1[0-1]", "d1[0-1] + d2[0-1]", "d0[0-1] + d1[0-1] + d2[0-1]"));
}

TEST(AllocationCandidatesTest, SpecNamesDistinctAgentsInFirstSeenOrder) {
  const ClusterFixture fixture = MakeCluster({.domains = 2, .agents_per_domain = 2});
  const Result<yorngrpc::AllocationSpec> spec =
      AllocationMapping{{{1, {4, 5, 0}}, {0, {7}}}}.ToAllocationSpec(ClusterID("c1"), fixture.model);
  ASSERT_TRUE(spec) << spec.error().message();
  EXPECT_EQ(spec->cluster_id(), "c1");
  EXPECT_THAT(spec->agent_ids(), ElementsAre("a3", "a2", "a1"));
  EXPECT_EQ((AllocationMapping{{{1, {4, 5, 0}}, {0, {7}}}}.Size()), 4);

  const Result<yorngrpc::AllocationSpec> foreign =
      AllocationMapping{{{0, {8}}}}.ToAllocationSpec(ClusterID("c1"), fixture.model);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), "no such qcu: 8");
}

}  // namespace
}  // namespace qavo::fabric
