// The expected cabling and link lists of clusters, each golden list written
// out by hand from the cabling rules. Agents are a0, a1, ... in cluster
// order, four QCUs each; in the two-domain clusters A, B are a0, a1 (domain
// 0) and C, D are a2, a3 (domain 1).
#include "fabric/cabling/expected_cabling.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema/enum_text.h"
#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ClusterShape;
using fabric_testing::MakeCluster;
using Texts = std::vector<std::string>;

// Writes each link as "agent:link-agent:link", X end first, so a comparison checks direction and
// list order along with the ids.
Texts GatewayTexts(const std::vector<GatewayLinkConnection>& links) {
  Texts texts;
  for (const GatewayLinkConnection& link : links) {
    texts.push_back(
        fmt::format("{}:{}-{}:{}", link.x.agent_info.ID(), link.x.link_id, link.y.agent_info.ID(), link.y.link_id));
  }
  return texts;
}

// The same form with port names, such as "a0:N0-a1:S0".
Texts SyncTexts(const SyncLinks& links) {
  Texts texts;
  for (const SyncLink& link : links) {
    texts.push_back(fmt::format("{}:{}-{}:{}", link.x.agent_id, EnumText(link.x.port_id), link.y.agent_id,
                                EnumText(link.y.port_id)));
  }
  return texts;
}

// Ports are written as cage numbers, so the gateway cages show as 9 and 10.
Texts CableTexts(const std::vector<OsfpConnection>& cables) {
  Texts texts;
  for (const OsfpConnection& cable : cables) {
    texts.push_back(fmt::format("{}:{}-{}:{}", cable.x.agent_id, static_cast<int>(cable.x.port_id), cable.y.agent_id,
                                static_cast<int>(cable.y.port_id)));
  }
  return texts;
}

// "x:link-y:link" with positions in place of agents.
Texts QcuLinkTexts(const std::vector<QcuLinkConnection>& links, const QcuLinkDomain& domain) {
  auto position = [&](const QcuLinkPort& port) {
    for (std::size_t p = 0; p < domain.qcus.size(); ++p) {
      if (domain.qcus[p].AgentID() == port.AgentID() && domain.qcus[p].Qcu() == port.qcu_hw_id) return p;
    }
    // A port from outside the domain gets a position one past the last, 4 in a domain of four
    // QCUs, which matches no expected text and so fails the comparison.
    return domain.qcus.size();
  };
  Texts texts;
  for (const QcuLinkConnection& link : links) {
    texts.push_back(fmt::format("{}:{}-{}:{}", position(link.x), link.x.link_id, position(link.y), link.y.link_id));
  }
  return texts;
}

// Four agents in two domains of two, the smallest shape in which pairing by k and closing the ring
// can both be seen; tests override only what they vary.
ClusterShape TwoDomains(yorngrpc::GatewayLinkDomainTopologyType topology,
                        yorngrpc::QcuLinkDomainTopologyType domain_topology = yorngrpc::QCULD_TT_MESH,
                        yorngrpc::Platform platform = yorngrpc::PT_QCUM_P2) {
  return {.domains = 2,
          .agents_per_domain = 2,
          .domain_topology = domain_topology,
          .topology = topology,
          .platform = platform};
}

// Looped and switched clusters must give the same list. The closing pairs run from domain 1 back
// to domain 0, hence a2 to a0 and a3 to a1 after the two forward pairs.
TEST(ExpectedCablingTest, GatewayLinksOfLoopedSwitchedAndLineClusters) {
  const Texts p2_ring = {"a0:L0-a2:L1", "a1:L0-a3:L1", "a2:L0-a0:L1", "a3:L0-a1:L1"};
  EXPECT_EQ(GatewayTexts(ListGatewayLinkConnections(MakeCluster(TwoDomains(yorngrpc::GWLD_TT_LOOPED)).model, true)),
            p2_ring);
  EXPECT_EQ(GatewayTexts(ListGatewayLinkConnections(MakeCluster(TwoDomains(yorngrpc::GWLD_TT_SWITCHED)).model, true)),
            p2_ring);
  // The platform of the X end swaps the link ids: P1 leaves by L1 and arrives at L0, where P2
  // leaves by L0 and arrives at L1.
  EXPECT_EQ(GatewayTexts(ListGatewayLinkConnections(
                MakeCluster(TwoDomains(yorngrpc::GWLD_TT_LOOPED, yorngrpc::QCULD_TT_MESH, yorngrpc::PT_QCUM_P1)).model,
                true)),
            (Texts{"a0:L1-a2:L0", "a1:L1-a3:L0", "a2:L1-a0:L0", "a3:L1-a1:L0"}));
  // The stored clusters know no line topology; the model does.
  const Cluster line(GatewayLinkDomainTopology::LINE,
                     MakeCluster(TwoDomains(yorngrpc::GWLD_TT_LOOPED)).model.QcuLinkDomains());
  // Only the two forward pairs remain, since a line is not closed.
  EXPECT_EQ(GatewayTexts(ListGatewayLinkConnections(line, true)), (Texts{"a0:L0-a2:L1", "a1:L0-a3:L1"}));

  // The lists above were made with packetized sync on, and their texts do not show it; this one
  // checks that false reaches the link's end.
  const std::vector<GatewayLinkConnection> links =
      ListGatewayLinkConnections(MakeCluster(TwoDomains(yorngrpc::GWLD_TT_LOOPED)).model, false);
  EXPECT_FALSE(links[0].x.packetized_sync);
}

TEST(ExpectedCablingTest, SyncLinksOfMeshAndTorusDomains) {
  // Each domain's north-south links come first, then the east-west links for k = 0 and k = 1. The
  // cluster is looped, yet nothing leads from a2 or a3 back by E0 or E1.
  EXPECT_EQ(SyncTexts(ListSyncLinks(MakeCluster(TwoDomains(yorngrpc::GWLD_TT_LOOPED)).model)),
            (Texts{"a0:N0-a1:S0", "a0:N1-a1:S1", "a2:N0-a3:S0", "a2:N1-a3:S1",  //
                   "a0:E0-a2:W0", "a0:E1-a2:W1", "a1:E0-a3:W0", "a1:E1-a3:W1"}));
  // The torus adds a closing pair inside each domain, directly after that domain's own chain; the
  // links between domains stay the same.
  EXPECT_EQ(SyncTexts(ListSyncLinks(MakeCluster(TwoDomains(yorngrpc::GWLD_TT_LOOPED, yorngrpc::QCULD_TT_TORUS)).model)),
            (Texts{"a0:N0-a1:S0", "a0:N1-a1:S1", "a1:N0-a0:S0", "a1:N1-a0:S1",  //
                   "a2:N0-a3:S0", "a2:N1-a3:S1", "a3:N0-a2:S0", "a3:N1-a2:S1",  //
                   "a0:E0-a2:W0", "a0:E1-a2:W1", "a1:E0-a3:W0", "a1:E1-a3:W1"}));
}

TEST(ExpectedCablingTest, ExpectedCablesOfMeshTorusAndLoopedClusters) {
  // The lists are kept apart by domain and by closing step so that each topology below can be put
  // together from the parts it should have.
  const Texts d0 = {"a0:5-a1:1", "a0:6-a1:2", "a0:7-a1:3", "a0:8-a1:4"};
  const Texts d1 = {"a2:5-a3:1", "a2:6-a3:2", "a2:7-a3:3", "a2:8-a3:4"};
  const Texts d0_closing = {"a1:5-a0:1", "a1:6-a0:2", "a1:7-a0:3", "a1:8-a0:4"};
  const Texts d1_closing = {"a3:5-a2:1", "a3:6-a2:2", "a3:7-a2:3", "a3:8-a2:4"};
  const Texts gateway = {"a0:9-a2:10", "a1:9-a3:10"};
  const Texts gateway_closing = {"a2:9-a0:10", "a3:9-a1:10"};
  // Joins the parts in the order given, so the expectations also pin the order: domain cables
  // first, gateway cables last.
  auto join = [](std::vector<Texts> parts) {
    Texts all;
    for (const Texts& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };

  // A mesh domain is not closed although the cluster is looped: the two settings act on different
  // cables.
  const Cluster looped_mesh = MakeCluster(TwoDomains(yorngrpc::GWLD_TT_LOOPED)).model;
  EXPECT_EQ(CableTexts(ListExpectedOsfpConnections(looped_mesh)), join({d0, d1, gateway, gateway_closing}));
  EXPECT_EQ(CableTexts(ListExpectedOsfpGatewayConnections(looped_mesh)), join({gateway, gateway_closing}));

  const Cluster looped_torus = MakeCluster(TwoDomains(yorngrpc::GWLD_TT_LOOPED, yorngrpc::QCULD_TT_TORUS)).model;
  // Each domain's closing cables follow its own chain, before the next domain begins.
  EXPECT_EQ(CableTexts(ListExpectedOsfpConnections(looped_torus)),
            join({d0, d0_closing, d1, d1_closing, gateway, gateway_closing}));

  const Cluster switched = MakeCluster(TwoDomains(yorngrpc::GWLD_TT_SWITCHED)).model;
  // No closing gateway cables here, whereas the gateway links of a switched cluster do include the
  // closing pairs.
  EXPECT_EQ(CableTexts(ListExpectedOsfpConnections(switched)), join({d0, d1, gateway}));
  // Takes over the looped cluster's domains, so the topology is the only difference from the list
  // checked above.
  const Cluster line(GatewayLinkDomainTopology::LINE, looped_mesh.QcuLinkDomains());
  EXPECT_EQ(CableTexts(ListExpectedOsfpGatewayConnections(line)), gateway);

  // Every expected cage starts with an empty record: not yet read, it
  // verifies as not connected.
  std::vector<OsfpConnection> cables = ListExpectedOsfpConnections(looped_mesh);
  // A null record would mean no data was cached at all, and the checks after it are about a record
  // that is present but empty.
  ASSERT_NE(cables[0].x.FetchCachedEEPROMData(), nullptr);
  EXPECT_FALSE(cables[0].x.FetchCachedError().has_value());
  EXPECT_FALSE(cables[0].x.Verify());
  EXPECT_EQ(cables[0].x.String(), "a0:5 [QCU-Link - cable not connected]");
}

TEST(ExpectedCablingTest, OneDomainHasNoLinksOrCablesBetweenDomains) {
  const Cluster single = MakeCluster({.domains = 1, .agents_per_domain = 2}).model;
  // With fewer than two domains the pairing returns before it looks at the closing flag, so the
  // cluster's topology plays no part.
  EXPECT_TRUE(ListGatewayLinkConnections(single, true).empty());
  EXPECT_EQ(SyncTexts(ListSyncLinks(single)), (Texts{"a0:N0-a1:S0", "a0:N1-a1:S1"}));
  EXPECT_TRUE(ListExpectedOsfpGatewayConnections(single).empty());
  // The four cables from a0's cages 5 to 8 to a1's cages 1 to 4.
  EXPECT_EQ(ListExpectedOsfpConnections(single).size(), 4u);

  // A torus of one machine: its sync ports cabled to themselves, no cable.
  const Cluster one_torus =
      MakeCluster({.domains = 1, .agents_per_domain = 1, .domain_topology = yorngrpc::QCULD_TT_TORUS}).model;
  EXPECT_EQ(SyncTexts(ListSyncLinks(one_torus)), (Texts{"a0:N0-a0:S0", "a0:N1-a0:S1"}));
  EXPECT_TRUE(ListExpectedOsfpConnections(one_torus).empty());
}

// Domain 0 has a0 and a1, domain 1 only a2. Pairing stops at k = 0 in both directions, so a1 is
// missing from every list between domains but keeps its sync links to a0.
TEST(ExpectedCablingTest, ADomainWithFewerAgentsPairsOnlyTheAgentsItHas) {
  const auto agent = [](const char* name) {
    return AgentDetails::New(AgentID(name), Platform::QCUMP2, {}, "").details;
  };
  const auto domain = [](std::vector<AgentDetails> agents, int index) {
    QcuLinkDomain made{QcuLinkDomainTopology::MESH, {}, Platform::QCUMP2};
    for (const AgentDetails& details : agents) {
      // Agent order follows the first appearance of each agent's QCUs, so adding them agent by
      // agent fixes k.
      for (int hw = 0; hw < 4; ++hw) made.qcus.emplace_back(details, hw, index);
    }
    return made;
  };
  const Cluster uneven(GatewayLinkDomainTopology::LOOPED,
                       {domain({agent("a0"), agent("a1")}, 0), domain({agent("a2")}, 1)});
  EXPECT_EQ(GatewayTexts(ListGatewayLinkConnections(uneven, true)), (Texts{"a0:L0-a2:L1", "a2:L0-a0:L1"}));
  EXPECT_EQ(CableTexts(ListExpectedOsfpGatewayConnections(uneven)), (Texts{"a0:9-a2:10", "a2:9-a0:10"}));
  EXPECT_EQ(SyncTexts(ListSyncLinks(uneven)), (Texts{"a0:N0-a1:S0", "a0:N1-a1:S1", "a0:E0-a2:W0", "a0:E1-a2:W1"}));
}

TEST(ExpectedCablingTest, QcuLinksOfMeshAndTorusDomains) {
  // The links inside a pair cross over: 2A to 3A, 2B to 3B and 2C to 3C, then the same three with
  // the ends' ids exchanged.
  const Texts pair01 = {"0:2A-1:3A", "0:2B-1:3B", "0:2C-1:3C", "0:3A-1:2A", "0:3B-1:2B", "0:3C-1:2C"};
  const Texts pair23 = {"2:2A-3:3A", "2:2B-3:3B", "2:2C-3:3C", "2:3A-3:2A", "2:3B-3:2B", "2:3C-3:2C"};
  const Texts between = {"0:1B-2:1B", "0:1C-2:1C", "1:1B-3:1B", "1:1C-3:1C"};
  const Texts closing = {"0:0B-2:0B", "0:0C-2:0C", "1:0B-3:0B", "1:0C-3:0C"};
  // The expected order puts the links joining two pairs between those pairs' own links: 6 + 4 + 6
  // = 16 for a mesh of four QCUs. A torus appends its four closing links for 20.
  Texts mesh = pair01;
  mesh.insert(mesh.end(), between.begin(), between.end());
  mesh.insert(mesh.end(), pair23.begin(), pair23.end());
  Texts torus = mesh;
  torus.insert(torus.end(), closing.begin(), closing.end());

  const Cluster meshes = MakeCluster({.domains = 2, .agents_per_domain = 1}).model;
  const std::vector<QcuLinkDomainConnections> mesh_links = ListQcuLinkDomainConnections(meshes);
  ASSERT_EQ(mesh_links.size(), 2u);
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(mesh_links[d].qcu_link_domain_id, d);
    EXPECT_EQ(QcuLinkTexts(mesh_links[d].qcu_link_connections, meshes.QcuLinkDomains()[d]), mesh);
    // Both domains give identical texts, because positions count from 0 in each; only the agent id
    // shows that the links were taken from the right domain.
    EXPECT_EQ(mesh_links[d].qcu_link_connections.front().x.AgentID(), AgentID(fmt::format("a{}", d)));
  }

  const Cluster tori =
      MakeCluster({.domains = 1, .agents_per_domain = 1, .domain_topology = yorngrpc::QCULD_TT_TORUS}).model;
  EXPECT_EQ(QcuLinkTexts(ListQcuLinkConnections(tori.QcuLinkDomains()[0]), tori.QcuLinkDomains()[0]), torus);

  // Eight QCUs: four pairs of six links, three joins of four, and a torus's
  // four closing links from QCUs 0 and 1 to 6 and 7.
  const Cluster torus8 =
      MakeCluster({.domains = 1, .agents_per_domain = 2, .domain_topology = yorngrpc::QCULD_TT_TORUS}).model;
  const Texts links8 = QcuLinkTexts(ListQcuLinkConnections(torus8.QcuLinkDomains()[0]), torus8.QcuLinkDomains()[0]);
  // 4 × 6 + 3 × 4 + 4 = 40. The assertion also makes sure that end() - 4 below stays inside the
  // list.
  ASSERT_EQ(links8.size(), 40u);
  EXPECT_EQ(Texts(links8.end() - 4, links8.end()), (Texts{"0:0B-6:0B", "0:0C-6:0C", "1:0B-7:0B", "1:0C-7:0C"}));
}

// Four agents of four QCUs in a mesh, long enough to show a position at the start of the chain and
// others in its middle.
TEST(ExpectedCablingTest, LinkTestConfigurationOfA16QcuDomain) {
  const Cluster cluster = MakeCluster({.domains = 1, .agents_per_domain = 4}).model;
  fabric_testing::FixedLinkTuning tuning;
  const std::vector<std::optional<QcuConfigs>> configs = GetQcuLinkTestConfig(cluster, tuning);
  ASSERT_EQ(configs.size(), 1u);
  ASSERT_TRUE(configs[0].has_value());
  ASSERT_EQ(configs[0]->size(), 16u);
  // The tuning source is handed the domain's four agents, not its sixteen QCUs.
  EXPECT_EQ(tuning.last_agents, 4u);

  // "id:enabled:root" of each link.
  auto links = [&](std::uint32_t position) {
    Texts texts;
    for (const yorngrpc::QcuLinkConfig& link : configs[0]->at(position).links()) {
      texts.push_back(
          fmt::format("{}:{}:{}", link.id(), link.enabled() ? "on" : "off", link.root_port() ? "root" : "-"));
    }
    return texts;
  };
  // Position 0 starts the chain: 1B, 1C to position 2, no ring to close.
  EXPECT_EQ(links(0), (Texts{"0B:off:root", "0C:off:root", "1B:on:root", "1C:on:root", "2A:on:root", "2B:on:root",
                             "2C:on:root", "3A:on:root", "3B:on:root", "3C:on:root"}));
  // Position 2 is in the second pair: 2 / 2 = 1 is odd, so its chain links are not root, while 2 %
  // 2 = 0 makes it root on the links within its pair.
  EXPECT_EQ(links(2), (Texts{"0B:on:-", "0C:on:-", "1B:on:-", "1C:on:-", "2A:on:root", "2B:on:root", "2C:on:root",
                             "3A:on:root", "3B:on:root", "3C:on:root"}));
  // The opposite case: 5 / 2 = 2 is even, so the chain links are root, and 5 % 2 = 1 makes the
  // links within the pair not root. In the middle of the chain all ten links are on.
  EXPECT_EQ(links(5), (Texts{"0B:on:root", "0C:on:root", "1B:on:root", "1C:on:root", "2A:on:-", "2B:on:-", "2C:on:-",
                             "3A:on:-", "3B:on:-", "3C:on:-"}));
  // Ids are positions modulo 4: 2 stays 2, 5 becomes 1.
  EXPECT_EQ(configs[0]->at(2).dnc_id(), 2u);
  EXPECT_EQ(configs[0]->at(5).dnc_id(), 1u);
  EXPECT_EQ(configs[0]->at(5).phy_id(), 1u);
  // Index 4 is the fifth link, 2A, after 0B, 0C, 1B and 1C; the value names the position and link
  // it was looked up for.
  EXPECT_EQ(configs[0]->at(5).links(4).tuning(0).value(), "5/2A");
  // The builder never sets this field, so it reads as the protobuf default.
  EXPECT_EQ(configs[0]->at(5).qcu_hw_id(), 0u);
  EXPECT_EQ(configs[0]->at(5).sync().groups().size(), 4u);
  EXPECT_EQ(configs[0]->at(5).sync().groups().at(4).d(), yorngrpc::SD_DISABLED);

  // The last entry to be looked up, link 3C of position 15: the whole configuration must be
  // dropped even when everything before it was found.
  tuning.missing = QcuLinkSegmentQcuLink{15, "3C"};
  EXPECT_FALSE(GetQcuLinkTestConfig(cluster, tuning)[0].has_value());
  // Cleared so that the next failure can only come from the error of the tuning call itself.
  tuning.missing.reset();
  tuning.error = Error("no tuning");
  EXPECT_FALSE(GetQcuLinkTestConfig(cluster, tuning)[0].has_value());
}

// The domains are tori on purpose, to show that the test segment is DNC whatever the topology.
TEST(ExpectedCablingTest, TestSegmentsAreWholeDncDomains) {
  const Cluster cluster = MakeCluster({.domains = 2,
                                       .agents_per_domain = 1,
                                       .domain_topology = yorngrpc::QCULD_TT_TORUS,
                                       .platform = yorngrpc::PT_QCUM_P1})
                              .model;
  const std::vector<QcuLinkSegment> segments = GetTestQcuLinkSegments(cluster);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[1].routing, QcuLinkDomainRouting::DNC);
  EXPECT_EQ(segments[1].num_kxds, 1u);
  EXPECT_EQ(segments[1].num_replicas, 1u);
  EXPECT_EQ(segments[1].qcus.size(), 4u);
  // The second segment starts with the second domain's only agent, so segments follow domain
  // order.
  EXPECT_EQ(segments[1].qcus[0].AgentID(), AgentID("a1"));
  EXPECT_EQ(segments[1].platform, Platform::QCUMP1);
  EXPECT_EQ(segments[1].sync_type, ConfigTypeKepNativeDefault);
  EXPECT_FALSE(segments[1].reconfigurable);
  EXPECT_FALSE(segments[1].single_qcum_looped);
}

}  // namespace
}  // namespace qavo::fabric
