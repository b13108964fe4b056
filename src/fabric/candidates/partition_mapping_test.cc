/*
 * Checks both conversions of a PartitionMapping, first on hand-written mappings with known
 * results, then against each other. Mappings that cannot be converted are tested by their exact
 * error text. The broad test lists candidates from generated clusters and sends each down two
 * paths, through a definition and ResolvePartition and straight through MapToCluster, which must
 * end at the same QCUs. The last test checks that ListPartitions gives finished partitions in a
 * fixed order.
 */
#include "fabric/candidates/partition_mapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include <string>
#include <vector>

#include "fabric/cluster/cluster.h"
#include "fabric/partition/resolve_partition.h"
#include "qavouser.pb.h"
#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ClusterFixture;
using fabric_testing::ClusterShape;
using fabric_testing::MakeCluster;
using google::protobuf::util::MessageDifferencer;
using ::testing::ElementsAre;

// "agent:hwid" of every QCU, segment by segment.
std::vector<std::vector<std::string>> SegmentQcus(const Partition& partition) {
  // The nesting keeps segment borders, so the same QCUs split differently compare unequal, and
  // strings make a failed comparison readable.
  std::vector<std::vector<std::string>> segments;
  for (const QcuLinkSegment& segment : partition.qcu_link_segments) {
    std::vector<std::string> qcus;
    for (const QcuID& qcu : segment.qcus) qcus.push_back(qcu.String());
    segments.push_back(std::move(qcus));
  }
  return segments;
}

// Domains 2 and 3 become segments 0 and 1, so a mix-up of domain index and segment index shows.
// Position and routing id are equal here because both windows start at 0.
TEST(PartitionMappingTest, SpecOfTwoSegmentsOverDomainsTwoAndThree) {
  const PartitionMapping mapping{{{2, QcuLinkDomainRouting::RINGSWNC, Window{0, 16}.Indices()},
                                  {3, QcuLinkDomainRouting::RINGSWNC, Window{0, 16}.Indices()}},
                                 GatewayRouting::SWRING};
  EXPECT_EQ(mapping.Size(), 32);
  const Result<yorngrpc::PartitionSpec> spec = mapping.ToPartitionSpec(ClusterID("c1"), AllocationID("al1"));
  ASSERT_TRUE(spec) << spec.error().message();

  // Written out from the rule: segment after segment, each QCU with its
  // domain, its segment, its position and its index in the segment.
  yorngrpc::PartitionSpec want;
  want.set_cluster_id("c1");
  want.set_allocation_id("al1");
  want.set_qculink_routing_type(yorngrpc::QRT_RINGSWNC);
  want.set_gw_routing_type(yorngrpc::GRT_SWRING);
  want.set_num_qculink_segments(2);
  for (std::uint32_t segment = 0; segment < 2; ++segment) {
    for (std::uint32_t k = 0; k < 16; ++k) {
      yorngrpc::PartitionQcu& qcu = *want.add_qcus();
      qcu.set_qculink_domain_topology_id(2 + segment);
      qcu.set_qculink_domain_routing_id(segment);
      qcu.set_topology_id(k);
      qcu.set_routing_id(k);
    }
  }
  // The differencer writes into this string during Compare, so it has to be attached before the
  // call and outlive it.
  std::string difference;
  MessageDifferencer differencer;
  differencer.ReportDifferencesToString(&difference);
  EXPECT_TRUE(differencer.Compare(want, *spec)) << difference;
  // The first segment fills entries 0 to 15, so entry 16 is the first QCU of the second: domain 3,
  // segment 1.
  EXPECT_EQ(spec->qcus(16).qculink_domain_topology_id(), 3u);
  EXPECT_EQ(spec->qcus(16).qculink_domain_routing_id(), 1u);
}

TEST(PartitionMappingTest, MapToClusterTakesTheClustersQcus) {
  // Sixteen positions over four machines put four QCUs on each. Position 5 of domain 2 is
  // therefore on machine 8 + 5 / 4 = 9 as its QCU 5 % 4 = 1, which gives "a9:1" below.
  const ClusterFixture fixture = MakeCluster({.domains = 4, .agents_per_domain = 4});
  const PartitionMapping mapping{{{2, QcuLinkDomainRouting::DNC, Window{0, 16}.Indices()},
                                  {3, QcuLinkDomainRouting::DNC, Window{0, 16}.Indices()}},
                                 GatewayRouting::DGWR};
  const Result<Partition> partition = mapping.MapToCluster(fixture.model, ConfigTypeY2Compatible);
  ASSERT_TRUE(partition) << partition.error().message();
  EXPECT_EQ(partition->num_kxds, 1u);
  EXPECT_EQ(partition->num_replicas, 1u);
  EXPECT_EQ(partition->gateway_routing, GatewayRouting::DGWR);
  EXPECT_EQ(partition->sync_type, ConfigTypeY2Compatible);
  // MapToCluster does not set the ready state, the server version or the segments' two flags, so
  // these expectations pin the defaults of Partition and QcuLinkSegment.
  EXPECT_EQ(partition->ready_state, yorngrpc::PS_UNDEFINED);
  EXPECT_EQ(partition->qcuof_server_version, "");
  ASSERT_EQ(partition->qcu_link_segments.size(), 2u);
  for (const QcuLinkSegment& segment : partition->qcu_link_segments) {
    EXPECT_EQ(segment.num_kxds, 1u);
    EXPECT_EQ(segment.num_replicas, 1u);
    EXPECT_FALSE(segment.reconfigurable);
    EXPECT_FALSE(segment.single_qcum_looped);
    EXPECT_EQ(segment.platform, Platform::QCUMP2);
    EXPECT_EQ(segment.sync_type, ConfigTypeY2Compatible);
    ASSERT_EQ(segment.qcus.size(), 16u);
  }
  // Domain 2 holds machines a8..a11; the QCUs keep the cluster's domain
  // index.
  EXPECT_EQ(partition->qcu_link_segments[0].qcus[5].String(), "a9:1");
  // This QCU sits in segment 1 of the partition yet reports domain 3.
  EXPECT_EQ(partition->qcu_link_segments[1].qcus[15].QcuLinkDomainID(), 3);
}

TEST(PartitionMappingTest, ForeignMappingIsRefusedNotIndexed) {
  // Each mapping steps just past an edge. Two domains have indices 0 and 1, so 2 is the first one
  // missing; position 3 is the last in its domain, so the error has to name 4.
  const Cluster cluster = MakeCluster({.domains = 2}).model;
  const PartitionMapping outside_domain{{{2, QcuLinkDomainRouting::DNC, {0}}}, GatewayRouting::DGWR};
  const PartitionMapping outside_positions{{{0, QcuLinkDomainRouting::DNC, {3, 4}}}, GatewayRouting::DGWR};
  EXPECT_EQ(outside_domain.MapToCluster(cluster, ConfigTypeKepNativeDefault).error().message(),
            "no such qculinkdomain: 2");
  EXPECT_EQ(outside_positions.MapToCluster(cluster, ConfigTypeKepNativeDefault).error().message(), "no such qcu: 4");
  // The empty mapping is refused before either id is read, so an empty AllocationID does not
  // matter.
  EXPECT_EQ(PartitionMapping{}.ToPartitionSpec(ClusterID("c1"), AllocationID()).error().message(),
            "partition mapping has no qculink segments");
  // A cast is the way to get a value that names no routing. Its text in the message is "?".
  const PartitionMapping bad_routing{{{0, static_cast<QcuLinkDomainRouting>(9), {0}}}, GatewayRouting::DGWR};
  EXPECT_EQ(bad_routing.ToPartitionSpec(ClusterID("c1"), AllocationID()).error().message(),
            "unknown qculink routing type: ?");
  // The QCU-link routing is valid here, because it is converted first and its error would hide the
  // gateway one.
  const PartitionMapping bad_gw_routing{{{0, QcuLinkDomainRouting::DNC, {0}}}, static_cast<GatewayRouting>(3)};
  EXPECT_EQ(bad_gw_routing.ToPartitionSpec(ClusterID("c1"), AllocationID()).error().message(),
            "unknown gateway routing type: ?");
}

// Every candidate, turned into a stored definition and completed as
// placement completes it (one KXD per segment), must resolve to exactly the
// QCUs that mapping it onto the cluster gives.
TEST(PartitionMappingTest, EveryCandidateResolvesToTheQcusItMapsTo) {
  struct Case {
    ClusterShape shape;
    std::vector<GatewayRouting> gw_routings;
  };
  std::vector<Case> cases;
  // Three platforms, two domain topologies and three shapes make 18 cases, each with the gateway
  // routings to list candidates for.
  for (yorngrpc::Platform platform : {yorngrpc::PT_QCUM_P1, yorngrpc::PT_QCUM_P2, yorngrpc::PT_QCUM_P2W}) {
    for (auto domain_topology : {yorngrpc::QCULD_TT_MESH, yorngrpc::QCULD_TT_TORUS}) {
      cases.push_back({{.domains = 3,
                        .agents_per_domain = 2,
                        .domain_topology = domain_topology,
                        .topology = yorngrpc::GWLD_TT_LOOPED,
                        .platform = platform},
                       {GatewayRouting::DGWR, GatewayRouting::GWRING}});
      cases.push_back({{.domains = 3,
                        .agents_per_domain = 2,
                        .domain_topology = domain_topology,
                        .topology = yorngrpc::GWLD_TT_UNDEFINED,
                        .platform = platform},
                       {GatewayRouting::GWRING}});
      cases.push_back({{.domains = 4,
                        .agents_per_domain = 1,
                        .domain_topology = domain_topology,
                        .topology = yorngrpc::GWLD_TT_SWITCHED,
                        .platform = platform},
                       {GatewayRouting::DGWR, GatewayRouting::SWRING}});
    }
  }
  // Counts the candidates that reach the end of the loop body. An empty listing runs no checks and
  // would pass unnoticed without the lower bound at the end.
  int resolved = 0;
  for (const Case& c : cases) {
    // Both paths must start from one fixture: ResolvePartition reads its stored cluster and infos,
    // MapToCluster its model, and the QCU names can be compared only if these describe the same
    // cluster.
    const ClusterFixture fixture = MakeCluster(c.shape);
    for (QcuLinkDomainRouting routing : QcuLinkDomainRoutings) {
      for (GatewayRouting gw_routing : c.gw_routings) {
        for (const PartitionMapping& mapping : fixture.model.ListPartitionMappings(routing, gw_routing)) {
          // Adds the candidate, its routings and the platform to a failure message, which
          // otherwise would not tell which of the many rounds failed.
          SCOPED_TRACE(fabric_testing::MappingText(mapping) + " " + std::string(String(routing)) + " " +
                       std::string(String(gw_routing)) + " platform " + std::to_string(c.shape.platform));
          Result<yorngrpc::PartitionSpec> spec = mapping.ToPartitionSpec(ClusterID("c1"), AllocationID("al1"));
          ASSERT_TRUE(spec) << spec.error().message();
          // ToPartitionSpec leaves this count unset. A definition of two segments gets 2 here,
          // while MapToCluster gives 1 for any segment count, so the KXD counts of the two
          // partitions are not compared.
          spec->set_num_kxds(spec->num_qculink_segments());
          const Result<Partition> from_spec = ResolvePartition(fixture.stored, *spec, fixture.infos);
          ASSERT_TRUE(from_spec) << from_spec.error().message();
          const Result<Partition> mapped = mapping.MapToCluster(fixture.model, ConfigTypeKepNativeDefault);
          ASSERT_TRUE(mapped) << mapped.error().message();
          // Compares QCUs with their order and segment borders, so a position written in place of
          // a routing id shows up when a window does not start at 0.
          EXPECT_EQ(SegmentQcus(*from_spec), SegmentQcus(*mapped));
          // The routings went into the definition as protobuf values and must come back as the
          // ones the candidate was listed for.
          EXPECT_EQ(from_spec->qcu_link_segments.front().routing, routing);
          EXPECT_EQ(from_spec->gateway_routing, gw_routing);
          ++resolved;
        }
      }
    }
  }
  EXPECT_GT(resolved, 500);
}

TEST(PartitionMappingTest, ListPartitionsMapsEveryCandidate) {
  const Cluster cluster = MakeCluster({.domains = 2}).model;
  const std::vector<Partition> partitions =
      cluster.ListPartitions(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR, ConfigTypeY2Compatible);
  // The numbers fit windows of one, two and four QCUs: 4 + 2 + 1 = 7 in each of two domains, and
  // one candidate over both. Index 5 is then the second pair of the first domain and index 14 the
  // last entry. The size is asserted because the lines below index up to 14.
  ASSERT_EQ(partitions.size(), 15u);
  EXPECT_THAT(SegmentQcus(partitions[5]), ElementsAre(ElementsAre("a0:2", "a0:3")));
  EXPECT_THAT(SegmentQcus(partitions[14]),
              ElementsAre(ElementsAre("a0:0", "a0:1", "a0:2", "a0:3"), ElementsAre("a1:0", "a1:1", "a1:2", "a1:3")));
  EXPECT_EQ(partitions[14].sync_type, ConfigTypeY2Compatible);
}

}  // namespace
}  // namespace qavo::fabric
