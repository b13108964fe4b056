/*
 * Checks the behaviour of Partition on small partitions built with the fabric_testing helpers. The
 * tests cover the gateway links between segments, the validation rules, the shape counts and the
 * listings of QCUs and agents. Links are compared as short texts, so an expected list shows both
 * the pairing and its order. Several tests copy a partition and change one field, so that a
 * different result can be put down to that field.
 */
#include "fabric/partition/partition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/model/fabric_testing.h"
#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

using fabric_testing::PartitionOf;
using fabric_testing::SegmentOf;
using ::testing::ElementsAre;
using ::testing::Pair;

// Writes each link as "agent:link-agent:link", x end first. The order of the links is kept, so the
// matchers below also check the order in which they are listed.
std::vector<std::string> LinkTexts(const std::vector<GatewayLinkConnection>& links) {
  std::vector<std::string> texts;
  for (const GatewayLinkConnection& link : links) {
    texts.push_back(
        fmt::format("{}:{}-{}:{}", link.x.agent_info.ID(), link.x.link_id, link.y.agent_info.ID(), link.y.link_id));
  }
  return texts;
}

// With segments {a, b}, {c, d} and {e, f}, the line joins a to c, b to d, c to e and d to f. A
// ring adds e to a and f to b at the end of the same list.
TEST(PartitionTest, GatewayLinksPairAgentsByPosition) {
  const Partition three = PartitionOf({SegmentOf({"a", "b"}), SegmentOf({"c", "d"}), SegmentOf({"e", "f"})});
  Partition ring = three;
  ring.gateway_routing = GatewayRouting::GWRING;
  Partition swring = three;
  swring.gateway_routing = GatewayRouting::SWRING;
  EXPECT_THAT(LinkTexts(*three.ListGatewayLinkConnections(true)),
              ElementsAre("a:L0-c:L1", "b:L0-d:L1", "c:L0-e:L1", "d:L0-f:L1"));
  // Both ring routings must give the same links; they differ in whether the links pass a switch,
  // not in which agents are paired.
  for (const Partition& looped : {ring, swring}) {
    EXPECT_THAT(LinkTexts(*looped.ListGatewayLinkConnections(true)),
                ElementsAre("a:L0-c:L1", "b:L0-d:L1", "c:L0-e:L1", "d:L0-f:L1", "e:L0-a:L1", "f:L0-b:L1"));
  }
  // On QCUMP1 the two ends swap their ids: the earlier segment uses L1 and the later one L0.
  const Partition p1 = PartitionOf({SegmentOf({"a"}, 4, Platform::QCUMP1), SegmentOf({"b"}, 4, Platform::QCUMP1)});
  EXPECT_THAT(LinkTexts(*p1.ListGatewayLinkConnections(true)), ElementsAre("a:L1-b:L0"));
  // Only the first segment is given the unsupported platform, yet both link ids come out empty.
  // The agents are still paired and the call does not fail.
  const Partition unsupported = PartitionOf({SegmentOf({"a"}, 4, Platform::UNSUPPORTED), SegmentOf({"b"})});
  EXPECT_THAT(LinkTexts(*unsupported.ListGatewayLinkConnections(true)), ElementsAre("a:-b:"));
  // A single segment has no neighbour, and a ring must not close it onto itself, so the list is
  // empty under each routing.
  for (GatewayRouting routing : {GatewayRouting::DGWR, GatewayRouting::GWRING, GatewayRouting::SWRING}) {
    EXPECT_TRUE(PartitionOf({SegmentOf({"a", "b"})}, routing).ListGatewayLinkConnections(true)->empty());
  }
}

// Both ends of a link carry a layer two configuration with VLAN 10 and zero MAC addresses, and
// pass on the caller's packetized setting unchanged.
TEST(PartitionTest, GatewayLinkEndsGetTheDefaultLayerTwoConfiguration) {
  for (bool packetized : {true, false}) {
    const std::vector<GatewayLinkConnection> links =
        *PartitionOf({SegmentOf({"a"}), SegmentOf({"b"})}).ListGatewayLinkConnections(packetized);
    ASSERT_EQ(links.size(), 1u);
    for (const GatewayLinkPort* port : {&links[0].x, &links[0].y}) {
      ASSERT_NE(port->l2_config, nullptr);
      EXPECT_EQ(port->l2_config->vlan_id(), 10u);
      EXPECT_EQ(port->l2_config->local_mac_upper() + port->l2_config->local_mac_lower() +
                    port->l2_config->remote_mac_upper() + port->l2_config->remote_mac_lower(),
                0u);
      EXPECT_EQ(port->packetized_sync, packetized);
    }
    // Each end owns a separate configuration object, so a change to one end does not reach the
    // other.
    EXPECT_NE(links[0].x.l2_config, links[0].y.l2_config);
  }
}

// Agents are paired by position in the first segment of each pairing, so the second one must be at
// least as long. Here b at position 1 has no partner in {c}, and the call returns an error instead
// of reading past the end.
TEST(PartitionTest, ShorterLaterSegmentIsRefusedNotIndexed) {
  const Partition line = PartitionOf({SegmentOf({"a", "b"}), SegmentOf({"c"})});
  const Result<std::vector<GatewayLinkConnection>> links = line.ListGatewayLinkConnections(true);
  ASSERT_FALSE(links);
  EXPECT_EQ(links.error().message(),
            "cannot pair the gateway links of qculink segment 0 (2 agents) with qculink segment 1 (1 agents)");
  // The closing pair of a ring reads the first segment.
  const Partition ring = PartitionOf({SegmentOf({"a"}), SegmentOf({"b", "c"})}, GatewayRouting::GWRING);
  // The pairing of segment 0 with segment 1 succeeds, as a has b. The closing one fails, because c
  // at position 1 has no partner in segment 0.
  EXPECT_EQ(ring.ListGatewayLinkConnections(true).error().message(),
            "cannot pair the gateway links of qculink segment 1 (2 agents) with qculink segment 0 (1 agents)");
  // A longer later segment pairs only the first segment's agents.
  EXPECT_THAT(LinkTexts(*PartitionOf({SegmentOf({"a"}), SegmentOf({"b", "c"})}).ListGatewayLinkConnections(true)),
              ElementsAre("a:L0-b:L1"));
}

TEST(PartitionTest, Validation) {
  struct Case {
    const char* name;
    Partition partition;
    const char* text;  // empty: passes
  };
  Partition reconfigurable = PartitionOf({SegmentOf({"a"})});
  // The flag is set on the segment, not on the partition, and the partition's rules pick it up
  // from there.
  reconfigurable.qcu_link_segments[0].reconfigurable = true;
  reconfigurable.sync_type = ConfigTypeY2Compatible;
  Partition reconfigurable_kep = reconfigurable;
  reconfigurable_kep.sync_type = ConfigTypeKepNativeDefault;
  Partition reconfigurable_two = PartitionOf({SegmentOf({"a"}), SegmentOf({"b"})});
  reconfigurable_two.qcu_link_segments[0].reconfigurable = true;
  Partition mixed_routing = PartitionOf({SegmentOf({"a"}), SegmentOf({"b"})});
  mixed_routing.qcu_link_segments[1].routing = QcuLinkDomainRouting::SWNC;
  Partition bad_segment = PartitionOf({SegmentOf({"a"}), SegmentOf({"b"}, 1)});
  // Equal counts in both segments get past the rule that segments must match. Segment 0 has enough
  // QCUs for 2 KXDs, but segment 1 has a single QCU, so the error carries the index 1.
  for (QcuLinkSegment& segment : bad_segment.qcu_link_segments) segment.num_kxds = segment.num_replicas = 2;
  const Case cases[] = {
      {"no segments", Partition{}, "no qcus specified for the partition"},
      {"reconfigurable", reconfigurable, ""},
      {"reconfigurable kep-native", reconfigurable_kep,
       "cannot use KEP_NATIVE_DEFAULT sync type with reconfigurable partitions"},
      {"reconfigurable over two segments", reconfigurable_two,
       "reconfigurable only supported for single-qculinkdomain (not 2), single kxd (not 2), single replica (not 2)"},
      {"mixed routing", mixed_routing, "all qculink segments must have the same routing, kxds and replicas"},
      {"segment rule", bad_segment, "qculinkdomain [1] validation failed: more kxds (2) requested than qcus (1)"},
      {"segments of different sizes", PartitionOf({SegmentOf({"a"}), SegmentOf({"b", "c"})}), ""},
  };
  for (const Case& c : cases) {
    const Result<void> valid = c.partition.Validate();
    if (*c.text == '\0') {
      // GoogleTest evaluates the streamed message only when the expectation fails, so a passing
      // result is never asked for its error.
      EXPECT_TRUE(valid) << c.name << ": " << valid.error().message();
    } else {
      ASSERT_FALSE(valid) << c.name;
      EXPECT_EQ(valid.error().message(), c.text) << c.name;
    }
  }
}

// Each segment has 4 agents of 4 QCUs, so 16 QCUs. With 2 KXDs and 4 replicas that makes 4 / 2 = 2
// replicas per KXD and 16 / 4 = 4 QCUs per replica.
TEST(PartitionTest, ShapeReadsTheFirstSegment) {
  Partition partition = PartitionOf({SegmentOf({"a", "b", "c", "d"}), SegmentOf({"e", "f", "g", "h"})});
  for (QcuLinkSegment& segment : partition.qcu_link_segments) {
    segment.num_kxds = 2;
    segment.num_replicas = 4;
  }
  // Set on the first segment alone, to show that the platform is read from there.
  partition.qcu_link_segments[0].platform = Platform::QCUMP2W;
  EXPECT_EQ(partition.GetNumSegments(), 2u);
  EXPECT_EQ(partition.GetNumKxdsPerSegment(), 2u);
  EXPECT_EQ(partition.GetNumReplicasPerKxd(), 2u);
  EXPECT_EQ(partition.GetNumQcusPerReplica(), 4u);
  EXPECT_EQ(partition.GetPlatform(), Platform::QCUMP2W);

  // Counts that would divide by zero read 0 rather than stop the process.
  partition.qcu_link_segments[0].num_kxds = 0;
  partition.qcu_link_segments[0].num_replicas = 0;
  EXPECT_EQ(partition.GetNumReplicasPerKxd(), 0u);
  EXPECT_EQ(partition.GetNumQcusPerReplica(), 0u);
  const Partition empty;
  EXPECT_EQ(empty.GetNumSegments(), 0u);
  EXPECT_EQ(empty.GetNumKxdsPerSegment(), 0u);
  EXPECT_EQ(empty.GetPlatform(), Platform::UNSUPPORTED);
}

// Agent b has QCUs in both segments, which shows where its entries are repeated and where they are
// merged.
TEST(PartitionTest, QcusAndAgentsSegmentAfterSegment) {
  Partition partition = PartitionOf({SegmentOf({"a", "b"}, 2), SegmentOf({"b", "c"}, 2)}, GatewayRouting::SWRING);
  EXPECT_EQ(partition.GetQcus().size(), 8u);
  // The order is a:0, a:1, b:0, b:1 and then b:0, b:1, c:0, c:1, so index 5 is the second QCU of
  // the second segment.
  EXPECT_EQ(partition.GetQcus()[5].String(), "b:1");
  EXPECT_THAT(partition.GetAgentIDs(), ElementsAre(AgentID("a"), AgentID("b"), AgentID("b"), AgentID("c")));
  // The map has one entry for b, but its ids are appended once per segment and not made distinct,
  // hence 0, 1, 0, 1.
  EXPECT_THAT(partition.GetQcusByAgent(),
              ElementsAre(Pair(AgentID("a"), ElementsAre(0u, 1u)), Pair(AgentID("b"), ElementsAre(0u, 1u, 0u, 1u)),
                          Pair(AgentID("c"), ElementsAre(0u, 1u))));
  EXPECT_FALSE(partition.IsGwLinksDirectlyConnected());
  partition.gateway_routing = GatewayRouting::GWRING;
  EXPECT_TRUE(partition.IsGwLinksDirectlyConnected());
}

}  // namespace
}  // namespace qavo::fabric
