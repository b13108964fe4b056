/*
 * Runs ResolvePartition against generated clusters and compares the resolved values or the exact
 * refusal text. ThreeDomains supplies the stored cluster and agent infos, Spec and AddQcu build
 * the definitions, and Qcus renders a segment as strings that show order and placement together.
 * The acceptance tests cover ordering, defaults and unusual but legal shapes. The refusal table
 * applies one change at a time to the same two-segment definition, so rewording a message in the
 * resolver, or reordering its checks, can fail a case here.
 */
#include "fabric/partition/resolve_partition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/error_kinds.h"
#include "qavouser.pb.h"
#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ClusterFixture;
using fabric_testing::MakeCluster;
using ::testing::ElementsAre;

// Three domains of two machines (8 QCUs each): a0 a1 | a2 a3 | a4 a5.
ClusterFixture ThreeDomains(yorngrpc::GatewayLinkDomainTopologyType topology = yorngrpc::GWLD_TT_LOOPED) {
  return MakeCluster({.domains = 3, .agents_per_domain = 2, .topology = topology});
}

// The four numbers share a type, so swapped arguments compile. `domain` and `topology_id` say
// where the QCU sits in the cluster; `segment` and `routing_id` say where it goes in the
// partition.
void AddQcu(yorngrpc::PartitionSpec& spec, std::uint32_t domain, std::uint32_t segment, std::uint32_t topology_id,
            std::uint32_t routing_id) {
  yorngrpc::PartitionQcu& qcu = *spec.add_qcus();
  qcu.set_qculink_domain_topology_id(domain);
  qcu.set_qculink_domain_routing_id(segment);
  qcu.set_topology_id(topology_id);
  qcu.set_routing_id(routing_id);
}

// A DNC partition of `positions` of each listed domain, one segment per domain.
yorngrpc::PartitionSpec Spec(const std::vector<std::uint32_t>& domains, std::uint32_t positions) {
  yorngrpc::PartitionSpec spec;
  spec.set_cluster_id("c1");
  spec.set_qculink_routing_type(yorngrpc::QRT_DNC);
  spec.set_gw_routing_type(yorngrpc::GRT_DEFAULT);
  for (std::uint32_t segment = 0; segment < domains.size(); ++segment) {
    // Topology and routing ids are equal, so a segment follows the layout of its domain. Entries
    // are added domain by domain: Spec({0, 1}, 4) has domain 0 at indexes 0 to 3 and domain 1 at 4
    // to 7, which the refusal cases rely on when they change an entry by index.
    for (std::uint32_t p = 0; p < positions; ++p) AddQcu(spec, domains[segment], segment, p, p);
  }
  // One KXD per segment is the smallest total that divides over them. Replicas stay unset and so
  // follow this number.
  spec.set_num_kxds(static_cast<std::uint32_t>(domains.size()));
  return spec;
}

// Gives strings such as "a5:3@0": agent, hardware id, then the domain id stored in the QCU, which
// is the segment's routing id and not the domain's index in the cluster.
std::vector<std::string> Qcus(const QcuLinkSegment& segment) {
  std::vector<std::string> qcus;
  for (const QcuID& qcu : segment.qcus) qcus.push_back(fmt::format("{}@{}", qcu, qcu.QcuLinkDomainID()));
  return qcus;
}

// Lists the segments and their QCUs out of order, and takes segment 0 from domain 2, so that
// neither the input order nor the domain index can pass for the routing id.
TEST(ResolvePartitionTest, SegmentsByRoutingIdAndQcusByPosition) {
  const ClusterFixture fixture = ThreeDomains();
  yorngrpc::PartitionSpec spec;
  spec.set_qculink_routing_type(yorngrpc::QRT_SWNC);
  spec.set_gw_routing_type(yorngrpc::GRT_RING);
  // Two KXDs over two segments leave one each. Replicas are unset and take the same total, which
  // is why the segments are expected to have one replica too.
  spec.set_num_kxds(2);
  // Segment 1 (domain 0) listed first and out of position order.
  AddQcu(spec, 0, 1, 5, 1);
  // Routing id 0 puts this QCU first in segment 1 although it is added second.
  AddQcu(spec, 0, 1, 2, 0);
  AddQcu(spec, 2, 0, 7, 0);
  AddQcu(spec, 2, 0, 0, 1);
  const Result<Partition> partition = ResolvePartition(fixture.stored, spec, fixture.infos);
  ASSERT_TRUE(partition) << partition.error().message();
  ASSERT_EQ(partition->qcu_link_segments.size(), 2u);
  // With four QCUs per machine, topology id 7 of domain 2 is QCU 3 of its second machine, a5, and
  // id 0 is QCU 0 of a4. In the same way ids 2 and 5 of domain 0 are a0:2 and a1:1.
  EXPECT_THAT(Qcus(partition->qcu_link_segments[0]), ElementsAre("a5:3@0", "a4:0@0"));
  EXPECT_THAT(Qcus(partition->qcu_link_segments[1]), ElementsAre("a0:2@1", "a1:1@1"));
  EXPECT_EQ(partition->gateway_routing, GatewayRouting::GWRING);
  EXPECT_EQ(partition->num_kxds, 2u);
  EXPECT_EQ(partition->num_replicas, 2u);
  // Neither the sync type nor the reconfigurable flag was set, so this is what the unset values
  // resolve to.
  EXPECT_EQ(partition->sync_type, ConfigTypeKepNativeDefault);
  for (const QcuLinkSegment& segment : partition->qcu_link_segments) {
    EXPECT_EQ(segment.routing, QcuLinkDomainRouting::SWNC);
    EXPECT_EQ(segment.num_kxds, 1u);
    EXPECT_EQ(segment.num_replicas, 1u);
    EXPECT_EQ(segment.platform, Platform::QCUMP2);
    EXPECT_EQ(segment.sync_type, ConfigTypeKepNativeDefault);
  }
}

TEST(ResolvePartitionTest, KxdAndReplicaDefaults) {
  const ClusterFixture fixture = ThreeDomains();
  yorngrpc::PartitionSpec spec = Spec({0}, 8);
  // Spec has set 1 for its single domain; zero brings the resolver's own default into play.
  spec.set_num_kxds(0);
  Result<Partition> partition = ResolvePartition(fixture.stored, spec, fixture.infos);
  ASSERT_TRUE(partition) << partition.error().message();
  EXPECT_EQ(partition->num_kxds, 1u);
  EXPECT_EQ(partition->num_replicas, 1u);

  // The replica count is still unset, so it must move with the KXDs from 1 to 4.
  spec.set_num_kxds(4);
  partition = ResolvePartition(fixture.stored, spec, fixture.infos);
  ASSERT_TRUE(partition) << partition.error().message();
  EXPECT_EQ(partition->num_replicas, 4u);
  EXPECT_EQ(partition->qcu_link_segments[0].num_replicas, 4u);
}

// Segment sizes may differ, and the same QCUs may appear twice: topology ids 0 to 3 of domain 0
// are in both segments here.
TEST(ResolvePartitionTest, UnequalSegmentsAndSharedDomainsAreAccepted) {
  const ClusterFixture fixture = ThreeDomains();
  yorngrpc::PartitionSpec spec = Spec({0}, 4);
  for (std::uint32_t p = 0; p < 8; ++p) AddQcu(spec, 0, 1, p, p);  // domain 0 again, 8 QCUs
  // Spec counted a single domain and set 1, which would be refused as fewer KXDs than segments.
  spec.set_num_kxds(2);
  const Result<Partition> partition = ResolvePartition(fixture.stored, spec, fixture.infos);
  ASSERT_TRUE(partition) << partition.error().message();
  EXPECT_EQ(partition->qcu_link_segments[0].qcus.size(), 4u);
  EXPECT_EQ(partition->qcu_link_segments[1].qcus.size(), 8u);
}

// Each case starts from eight QCUs: indexes 0 to 3 are machine a0 in segment 0, and 4 to 7 are
// machine a2 in segment 1.
TEST(ResolvePartitionTest, Refusals) {
  struct Case {
    const char* name;
    // All three inputs are open to change, because a refusal can stem from the definition, the
    // stored cluster or the agents' infos.
    std::function<void(yorngrpc::PartitionSpec&, yorngrpc::Cluster&, AgentInfos&)> change;
    const char* text;
  };
  using StoredSpec = yorngrpc::PartitionSpec;
  using StoredCluster = yorngrpc::Cluster;
  const Case cases[] = {
      {"undefined qculink routing",
       [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.set_qculink_routing_type(yorngrpc::QRT_UNDEFINED); },
       "invalid qculink routing type: QRT_UNDEFINED"},
      {"undefined gw routing",
       [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.set_gw_routing_type(yorngrpc::GRT_UNDEFINED); },
       "invalid gateway routing type: GRT_UNDEFINED"},
      {"ring on switched",
       [](StoredSpec& s, StoredCluster& c, AgentInfos&) {
         s.set_gw_routing_type(yorngrpc::GRT_RING);
         // The fixture is looped, where ring routing is allowed, so the topology has to change
         // along with the routing.
         c.mutable_spec()->set_topology(yorngrpc::GWLD_TT_SWITCHED);
       },
       "can only use ring gw routing in looped cluster topologies"},
      {"swring on looped",
       [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.set_gw_routing_type(yorngrpc::GRT_SWRING); },
       "can only use swring gw routing in switched cluster topologies"},
      {"cluster platform undefined",
       [](StoredSpec&, StoredCluster& c, AgentInfos&) { c.mutable_spec()->set_platform(yorngrpc::PT_UNDEFINED); },
       "invalid cluster platform type"},
      {"cluster platform 6",
       [](StoredSpec&, StoredCluster& c, AgentInfos&) {
         // This number fails in the conversion itself, while PT_UNDEFINED in the case before is
         // refused after it, hence the two different messages.
         c.mutable_spec()->set_platform(static_cast<yorngrpc::Platform>(6));
       },
       "can't convert undefined value from grpc-platform to platform"},
      {"no qcus", [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.clear_qcus(); },
       "no qcus specified for the partition"},
      {"three kxds over two segments", [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.set_num_kxds(3); },
       "invalid: non-zero remainder: no. of kxds (3) need to be divisible by no. of segments (2)"},
      {"one kxd for two segments", [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.set_num_kxds(1); },
       "invalid: no. of kxds (1) less than no. of segments (2)"},
      {"one replica for two segments", [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.set_num_replicas(1); },
       "invalid: no. of replicas (1) less than no. of segments (2)"},
      {"five replicas over two segments", [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.set_num_replicas(5); },
       "invalid: non-zero remainder: no. of replicas (5) need to be divisible by no. of segments (2)"},
      {"sync type 9",
       [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.set_sync_type(static_cast<yorngrpc::SyncType>(9)); },
       "invalid sync type: 9"},
      {"routing ids 0 and 2",
       [](StoredSpec& s, StoredCluster&, AgentInfos&) {
         // The groups become 0 and 2. Domain 2 exists in the cluster, so it is the segment count
         // of 2 that refuses the id.
         for (auto& qcu : *s.mutable_qcus()) {
           if (qcu.qculink_domain_routing_id() == 1) qcu.set_qculink_domain_routing_id(2);
         }
       },
       "invalid qculinkdomain routing id: 2"},
      {"domain topology id equal to the domain count",
       [](StoredSpec& s, StoredCluster&, AgentInfos&) {
         // The cluster has domains 0 to 2, which makes 3 the first index out of range.
         for (auto& qcu : *s.mutable_qcus()) {
           if (qcu.qculink_domain_routing_id() == 1) qcu.set_qculink_domain_topology_id(3);
         }
       },
       "invalid qculinkdomain topology id: 3"},
      {"two domains in one segment",
       [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.mutable_qcus(2)->set_qculink_domain_topology_id(2); },
       "multiple topology ids referring to the same qculinkdomain: (0 and 2),(partition size 8)"},
      {"routing id beyond the segment",
       [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.mutable_qcus(1)->set_routing_id(4); },
       "invalid routing id: 4 in qculinkdomain (0), (partition size 8)"},
      {"topology id beyond the domain",
       [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.mutable_qcus(5)->set_topology_id(8); },
       "invalid topology id: 8 in qculinkdomain (1), (partition size 8)"},
      {"routing ids 0 1 1 3", [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.mutable_qcus(2)->set_routing_id(1); },
       "missing routing id: 2 (partition size 8)"},
      {"agent without info", [](StoredSpec&, StoredCluster&, AgentInfos& infos) { infos.erase(AgentID("a2")); },
       "agent \"a2\" is unknown"},
      {"stored domain laid out badly",
       [](StoredSpec&, StoredCluster& c, AgentInfos&) {
         // The fault is in the cluster's own layout, not in the partition: the domain has 8 QCUs,
         // so id 9 has no place. The layout error reaches the caller unchanged.
         c.mutable_spec()->mutable_qcu_link_domains(1)->mutable_qcus(0)->set_topology_id(9);
       },
       "invalid topology id: 9 in qculinkdomain (1) of 8 qcus"},
      {"reconfigurable over two segments",
       [](StoredSpec& s, StoredCluster&, AgentInfos&) {
         // Two KXDs and two replicas divide evenly over two segments, so the resolver's own checks
         // pass and the final validation has to refuse.
         s.set_reconfigurable(true);
         s.set_num_kxds(2);
         s.set_num_replicas(2);
       },
       "reconfigurable only supported for single-qculinkdomain (not 2), single kxd (not 2), single replica (not 2)"},
      {"segment rule", [](StoredSpec& s, StoredCluster&, AgentInfos&) { s.set_num_kxds(16); },
       "qculinkdomain [0] validation failed: more kxds (8) requested than qcus (4)"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, since a change may alter the stored cluster or erase an agent.
    ClusterFixture fixture = ThreeDomains();
    yorngrpc::PartitionSpec spec = Spec({0, 1}, 4);
    c.change(spec, fixture.stored, fixture.infos);
    const Result<Partition> partition = ResolvePartition(fixture.stored, spec, fixture.infos);
    ASSERT_FALSE(partition) << c.name;
    // The whole text is compared, so the ids and sizes put into a message are tested as well as
    // the check that was hit.
    EXPECT_EQ(partition.error().message(), c.text) << c.name;
  }
}

// The table above compares only text; callers can also tell this error by its kind, which must
// survive the way out of ResolveSegment.
TEST(ResolvePartitionTest, MissingAgentIsOfTheNotFoundKind) {
  ClusterFixture fixture = ThreeDomains();
  fixture.infos.erase(AgentID("a0"));
  const Result<Partition> partition = ResolvePartition(fixture.stored, Spec({0}, 4), fixture.infos);
  ASSERT_FALSE(partition);
  EXPECT_TRUE(Is(partition.error(), ErrEntityIsNotFound));
}

TEST(ResolvePartitionTest, RingRoutingOnAStoredUndefinedTopology) {
  // The cluster model reads a stored topology 0 as looped and offers ring
  // candidates on it; resolving them must agree.
  const ClusterFixture fixture = ThreeDomains(yorngrpc::GWLD_TT_UNDEFINED);
  // All 24 QCUs of the cluster in three segments, with ring routing set afterwards because Spec
  // chooses the default one.
  yorngrpc::PartitionSpec spec = Spec({0, 1, 2}, 8);
  spec.set_gw_routing_type(yorngrpc::GRT_RING);
  const Result<Partition> partition = ResolvePartition(fixture.stored, spec, fixture.infos);
  ASSERT_TRUE(partition) << partition.error().message();
  EXPECT_EQ(partition->gateway_routing, GatewayRouting::GWRING);
}

TEST(ResolvePartitionTest, AgentDetailsCarryTheClustersPlatformAndTheAgentsAttributes) {
  ClusterFixture fixture = MakeCluster({.domains = 1, .platform = yorngrpc::PT_QCUM_P2W});
  const Result<Partition> partition = ResolvePartition(fixture.stored, Spec({0}, 4), fixture.infos);
  ASSERT_TRUE(partition) << partition.error().message();
  // The platform comes from the cluster's definition and is handed to every agent's details.
  EXPECT_EQ(partition->qcu_link_segments[0].qcus[0].Platform(), Platform::QCUMP2W);

  // An empty reply keeps the agent known, so the refusal comes from the check of its attributes
  // and not from the lookup. The empty map in the message shows that no attributes were read.
  auto without_profile = std::make_shared<yorngrpc::InfoReply>();
  fixture.infos[AgentID("a0")] = without_profile;
  const Result<Partition> refused = ResolvePartition(fixture.stored, Spec({0}, 4), fixture.infos);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the 'power_profile' attribute must be exposed for the QCUMP2W platform. Attributes: map[]");
}

}  // namespace
}  // namespace qavo::fabric
