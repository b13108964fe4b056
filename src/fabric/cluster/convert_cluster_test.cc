/*
 * Exercises the conversion from stored clusters to the fabric model and the model's own lookups,
 * mostly on clusters made by the fabric_testing helpers. The conversion tests alter a few stored
 * fields or replies and compare the resulting model or error text; the ClusterTest cases query a
 * model by index, by agent order and through copies. Many expectations lean on the helpers'
 * layout: four QCUs per agent, and agents numbered a0, a1 and so on across the domains.
 */
#include "fabric/cluster/convert_cluster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ClusterShape;
using fabric_testing::InfosFor;
using fabric_testing::MakeCluster;
using fabric_testing::StoredCluster;
using ::testing::ElementsAre;

// Renders each QCU as agent:hwid@domain, so that one list comparison checks agent, hardware id,
// domain index and order together.
std::vector<std::string> QcuTexts(const std::vector<QcuID>& qcus) {
  std::vector<std::string> texts;
  for (const QcuID& qcu : qcus) texts.push_back(fmt::format("{}@{}", qcu, qcu.QcuLinkDomainID()));
  return texts;
}

TEST(ConvertToYornClusterTest, BuildsDomainsInTopologyOrder) {
  yorngrpc::Cluster stored = StoredCluster({.domains = 2, .agents_per_domain = 1});
  // Domain 1 lists its entries with topology ids 2, 0, 3, 1.
  auto& entries = *stored.mutable_spec()->mutable_qcu_link_domains(1)->mutable_qcus();
  // Hardware ids 10 to 13 cannot be mistaken for topology ids, so the expected texts show which
  // stored entry landed at each position.
  for (int i = 0; i < 4; ++i) entries[i].set_qcu_hw_id(static_cast<std::uint32_t>(10 + i));
  entries[0].set_topology_id(2);
  entries[1].set_topology_id(0);
  entries[2].set_topology_id(3);
  entries[3].set_topology_id(1);
  const Result<Cluster> cluster = ConvertToYornCluster(stored, InfosFor(stored, yorngrpc::PT_QCUM_P2));
  ASSERT_TRUE(cluster) << cluster.error().message();

  EXPECT_EQ(cluster->GetTopology(), GatewayLinkDomainTopology::LOOPED);
  ASSERT_EQ(cluster->QcuLinkDomains().size(), 2u);
  for (const QcuLinkDomain& domain : cluster->QcuLinkDomains()) {
    EXPECT_EQ(domain.topology, QcuLinkDomainTopology::MESH);
    EXPECT_EQ(domain.platform, Platform::QCUMP2);
  }
  // Position k holds the entry with topology id k: entry 1 (id 0, hardware id 11), entry 3 (id 1,
  // 13), entry 0 (id 2, 10) and entry 2 (id 3, 12), hence 11, 13, 10, 12.
  EXPECT_THAT(QcuTexts(cluster->QcuLinkDomains()[1].qcus), ElementsAre("a1:11@1", "a1:13@1", "a1:10@1", "a1:12@1"));
  // GetQcus joins the domains in index order and keeps the topology order within each.
  EXPECT_THAT(QcuTexts(cluster->GetQcus()),
              ElementsAre("a0:0@0", "a0:1@0", "a0:2@0", "a0:3@0", "a1:11@1", "a1:13@1", "a1:10@1", "a1:12@1"));
  EXPECT_EQ(cluster->GetSize(), 8);
  // The eight QCUs reduce to two agents, as each agent runs four of them.
  EXPECT_THAT(cluster->GetAgentIDs(), ElementsAre(AgentID("a0"), AgentID("a1")));
}

TEST(ConvertToYornClusterTest, TopologiesAndPlatforms) {
  struct Case {
    yorngrpc::GatewayLinkDomainTopologyType stored;
    GatewayLinkDomainTopology topology;
    // The expected answer of IsGwLinksDirectlyConnected, which holds for a looped topology and not
    // for a switched one.
    bool direct;
  };
  const Case cases[] = {
      {yorngrpc::GWLD_TT_UNDEFINED, GatewayLinkDomainTopology::LOOPED, true},
      {yorngrpc::GWLD_TT_LOOPED, GatewayLinkDomainTopology::LOOPED, true},
      {yorngrpc::GWLD_TT_SWITCHED, GatewayLinkDomainTopology::SWITCHED, false},
  };
  for (const Case& c : cases) {
    const Cluster cluster = MakeCluster({.topology = c.stored}).model;
    EXPECT_EQ(cluster.GetTopology(), c.topology);
    EXPECT_EQ(cluster.IsGwLinksDirectlyConnected(), c.direct);
  }
  // The QCU keeps the platform its agent reported; the domain the cluster's.
  yorngrpc::Cluster stored = StoredCluster({.platform = yorngrpc::PT_QCUM_P1});
  AgentInfos infos = InfosFor(stored, yorngrpc::PT_QCUM_P2);
  infos[AgentID("a0")] = nullptr;  // present, but no reply
  const Result<Cluster> cluster = ConvertToYornCluster(stored, infos);
  ASSERT_TRUE(cluster) << cluster.error().message();
  EXPECT_EQ(cluster->QcuLinkDomains()[0].platform, Platform::QCUMP1);
  // The null reply is read as a default InfoReply, so the QCU is UNSUPPORTED although the
  // cluster's own platform is a valid one.
  EXPECT_EQ(cluster->QcuLinkDomains()[0].qcus[0].Platform(), Platform::UNSUPPORTED);
}

TEST(ConvertToYornClusterTest, DomainTopologiesTogether) {
  const Cluster mesh = MakeCluster({.domains = 2}).model;
  const Cluster torus = MakeCluster({.domains = 2, .domain_topology = yorngrpc::QCULD_TT_TORUS}).model;
  EXPECT_EQ(mesh.GetQcuLinkDomainsTopology(), QcuLinkDomainTopology::MESH);
  EXPECT_EQ(torus.GetQcuLinkDomainsTopology(), QcuLinkDomainTopology::TORUS);
  // A mesh domain beside a torus domain leaves no common topology, so the cluster reports
  // UNDEFINED, just as it does without domains.
  EXPECT_EQ(Cluster(GatewayLinkDomainTopology::LOOPED, {mesh.QcuLinkDomains()[0], torus.QcuLinkDomains()[1]})
                .GetQcuLinkDomainsTopology(),
            QcuLinkDomainTopology::UNDEFINED);
  EXPECT_EQ(Cluster(GatewayLinkDomainTopology::LOOPED, {}).GetQcuLinkDomainsTopology(),
            QcuLinkDomainTopology::UNDEFINED);
}

// Each case starts from a valid cluster of two domains with two agents each (a0 and a1, then a2
// and a3), so eight QCUs per domain, and expects the exact text of the first error.
TEST(ConvertToYornClusterTest, Refusals) {
  struct Case {
    const char* name;
    // Receives both the stored cluster and the replies, and alters the one its case is about.
    std::function<void(yorngrpc::Cluster&, AgentInfos&)> change;
    const char* text;
  };
  const Case cases[] = {
      {"gateway topology 1",
       [](yorngrpc::Cluster& c, AgentInfos&) {
         // The number 1 matches none of the stored topologies the conversion accepts, so it falls
         // to the default branch.
         c.mutable_spec()->set_topology(static_cast<yorngrpc::GatewayLinkDomainTopologyType>(1));
       },
       "invalid GatewayLinkDomainTopologyType"},
      {"platform undefined",
       [](yorngrpc::Cluster& c, AgentInfos&) { c.mutable_spec()->set_platform(yorngrpc::PT_UNDEFINED); },
       "invalid cluster platform type"},
      {"platform unsupported",
       [](yorngrpc::Cluster& c, AgentInfos&) { c.mutable_spec()->set_platform(yorngrpc::PT_UNSUPPORTED); },
       "invalid cluster platform type"},
      {"platform 5",
       [](yorngrpc::Cluster& c, AgentInfos&) { c.mutable_spec()->set_platform(static_cast<yorngrpc::Platform>(5)); },
       "can't convert undefined value from grpc-platform to platform"},
      {"domain topology undefined",
       [](yorngrpc::Cluster& c, AgentInfos&) {
         // Only domain 1 is changed: domain 0 converts first, and the failure of the later domain
         // still ends the whole conversion.
         c.mutable_spec()->mutable_qcu_link_domains(1)->set_topology(yorngrpc::QCULD_TT_UNDEFINED);
       },
       "invalid QcuLinkDomainTopologyType"},
      {"agent without info, first in spec order",
       [](yorngrpc::Cluster&, AgentInfos& infos) {
         // Both a3 and a1 lose their entries. Since a1 belongs to domain 0 and a3 to domain 1, a1
         // is met first and is the one named, whatever the order of the erasures.
         infos.erase(AgentID("a3"));
         infos.erase(AgentID("a1"));
       },
       "trouble getting agent info with agentID a1"},
      {"agent reply platform 9",
       [](yorngrpc::Cluster&, AgentInfos& infos) {
         auto reply = std::make_shared<yorngrpc::InfoReply>();
         // A platform number that ToPlatform cannot map is an error, whereas a null reply passes
         // as unsupported.
         reply->set_platform(static_cast<yorngrpc::Platform>(9));
         infos[AgentID("a2")] = reply;
       },
       "can't convert undefined value from grpc-platform to platform"},
      {"qcum-p2.2 agent without power profile",
       [](yorngrpc::Cluster&, AgentInfos& infos) {
         auto reply = std::make_shared<yorngrpc::InfoReply>();
         // This platform converts, so the refusal comes from the check in AgentDetails::New. The
         // reply carries no attributes, hence the empty map at the end of the message.
         reply->set_platform(yorngrpc::PT_QCUM_P2W);
         infos[AgentID("a2")] = reply;
       },
       "the 'power_profile' attribute must be exposed for the QCUMP2W platform. Attributes: map[]"},
      {"topology id past the domain",
       [](yorngrpc::Cluster& c, AgentInfos&) {
         // Eight entries allow the ids 0..7, so 8 is the first value past the range.
         c.mutable_spec()->mutable_qcu_link_domains(1)->mutable_qcus(3)->set_topology_id(8);
       },
       "invalid topology id: 8 in qculinkdomain (1) of 8 qcus"},
      {"topology id twice",
       [](yorngrpc::Cluster& c, AgentInfos&) {
         // The id lies within 0..7, so only the test for an already filled slot can catch it. The
         // repeat also leaves some other id without an entry, but the repeat is what gets
         // reported.
         c.mutable_spec()->mutable_qcu_link_domains(0)->mutable_qcus(5)->set_topology_id(2);
       },
       "topology id 2 given twice in qculinkdomain (0)"},
  };
  for (const Case& c : cases) {
    // Both inputs are built anew for each case, so one case's change cannot reach the next.
    yorngrpc::Cluster stored = StoredCluster({.domains = 2, .agents_per_domain = 2});
    AgentInfos infos = InfosFor(stored, yorngrpc::PT_QCUM_P2);
    c.change(stored, infos);
    const Result<Cluster> cluster = ConvertToYornCluster(stored, infos);
    ASSERT_FALSE(cluster) << c.name;
    EXPECT_EQ(cluster.error().message(), c.text) << c.name;
  }
}

TEST(ClusterTest, GetQcuChecksBothIndices) {
  const Cluster cluster = MakeCluster({.domains = 2, .agents_per_domain = 4}).model;
  // Domain 1 holds agents a4 to a7 with four QCUs each, so position 15 = 3 * 4 + 3 is its last:
  // hardware id 3 on a7.
  const Result<const QcuID*> qcu = cluster.GetQcu(1, 15);
  ASSERT_TRUE(qcu);
  EXPECT_EQ((*qcu)->String(), "a7:3");
  EXPECT_EQ((*qcu)->QcuLinkDomainID(), 1);
  // Values on both sides of each range: the domains are 0..1 and the positions 0..15.
  const struct {
    int domain;
    int position;
    const char* text;
  } refusals[] = {
      {2, 0, "no such qculinkdomain: 2"},
      {-1, 0, "no such qculinkdomain: -1"},
      {0, 16, "no such qcu: 16"},
      {1, -3, "no such qcu: -3"},
  };
  for (const auto& r : refusals) {
    const Result<const QcuID*> refused = cluster.GetQcu(r.domain, r.position);
    ASSERT_FALSE(refused) << r.text;
    EXPECT_EQ(refused.error().message(), r.text);
  }
}

TEST(ClusterTest, DomainAgentsInFirstSeenOrder) {
  const AgentDetails b = AgentDetails::New(AgentID("b"), Platform::QCUMP2, {}, "").details;
  const AgentDetails a = AgentDetails::New(AgentID("a"), Platform::QCUMP1, {}, "").details;
  // The QCUs alternate between the agents and start with b, which tells first-seen order apart
  // from a sorted one and from one entry per QCU.
  const QcuLinkDomain domain{
      QcuLinkDomainTopology::MESH, {{b, 0, 0}, {a, 0, 0}, {b, 1, 0}, {a, 1, 0}}, Platform::QCUMP2};
  EXPECT_THAT(domain.GetAgentIDs(), ElementsAre(AgentID("b"), AgentID("a")));
  const std::vector<AgentDetails> details = domain.GetAgentDetails();
  ASSERT_EQ(details.size(), 2u);
  // Entry 1 is agent a. Its platform differs from the domain's QCUMP2, so the details must come
  // from the agent's own QCU, in the order of the ids.
  EXPECT_EQ(details[1].Platform(), Platform::QCUMP1);
}

TEST(ClusterTest, QcuCopiesKeepTheirDomainIndexApart) {
  const Cluster cluster = MakeCluster({.domains = 2}).model;
  std::vector<QcuID> qcus = cluster.GetQcus();
  // Domain 0 fills the flat positions 0..3, so position 4 is the QCU that GetQcu(1, 0) finds in
  // the model.
  qcus[4].UpdateLinkDomainID(7);
  EXPECT_EQ(qcus[4].QcuLinkDomainID(), 7);
  EXPECT_EQ((*cluster.GetQcu(1, 0))->QcuLinkDomainID(), 1);
}

TEST(ClusterTest, ChangesThroughCopiesOfAgentDetailsDoNotReachTheModel) {
  const Cluster cluster = MakeCluster({.domains = 2, .agents_per_domain = 2}).model;
  const AgentIDs before = cluster.GetAgentIDs();
  // Copies from a QCU of the model, from a copy of its QCU list and from a
  // domain's agent list: a rename or a new platform of any of them stays
  // with that copy.
  AgentDetails from_qcu = (*cluster.GetQcu(1, 0))->Info();
  // The list stays in a variable so that the checks below can show that its own QCU 0 is untouched
  // by the changes to from_list.
  const std::vector<QcuID> qcus = cluster.GetQcus();
  AgentDetails from_list = qcus[0].Info();
  AgentDetails from_domain = cluster.QcuLinkDomains()[0].GetAgentDetails()[1];
  for (AgentDetails* copy : {&from_qcu, &from_list, &from_domain}) {
    copy->SetID(AgentID("renamed"));
    copy->SetPlatform(Platform::QCUMP1);
  }

  // Shows that the rename took effect on the copy; otherwise the checks below would pass even if
  // SetID did nothing.
  EXPECT_EQ(from_qcu.ID(), AgentID("renamed"));
  EXPECT_EQ(cluster.GetAgentIDs(), before);
  // Domain 0 holds a0 and a1, so domain 1 begins with a2.
  EXPECT_EQ((*cluster.GetQcu(1, 0))->String(), "a2:0");
  EXPECT_EQ((*cluster.GetQcu(1, 0))->Platform(), Platform::QCUMP2);
  EXPECT_EQ(qcus[0].String(), "a0:0");
  EXPECT_EQ(cluster.QcuLinkDomains()[0].GetAgentDetails()[1].ID(), AgentID("a1"));
}

}  // namespace
}  // namespace qavo::fabric
