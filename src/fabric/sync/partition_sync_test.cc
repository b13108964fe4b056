/*
 * Checks the sync settings computed for whole partitions, together with the Y2 table builders
 * beneath them. Y2 assembles a partition from segment sizes and Groups writes the expected text of
 * a QCU's two groups; the tests compare that text with the messages returned. Most go through
 * GetQcuSyncConfig and GetGatewaySyncConfig, while those about gateway chains and looped machines
 * call the table builders directly. The last tests cover refusals, where the two functions can
 * disagree on the same partition, and the hand-over to the rack-native profiles.
 */
#include "fabric/sync/partition_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fabric/sync/y2_sync.h"
#include "model/error_kinds.h"
#include "testing/model/fabric_testing.h"
#include "testing/model/proto_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ExpectSameMessage;
using fabric_testing::PartitionOf;
using fabric_testing::SegmentOf;

// A Y2-compatible partition of segments of `qcus` QCUs each (machines of
// up to four QCUs), `replicas` per segment.
Partition Y2(std::vector<int> qcus, std::uint32_t replicas = 1) {
  std::vector<QcuLinkSegment> segments;
  // The counter runs on across segments, so no agent name repeats within a partition: Y2({4, 4,
  // 4}) gives a0, a1 and a2, one per segment.
  int machine = 0;
  for (int count : qcus) {
    std::vector<std::string> agents;
    // One agent is named for each started group of four QCUs: a count of 8 gives two agents and a
    // count of 2 gives one. Counts above four should be multiples of four, because a rest would be
    // rounded up to a full machine.
    for (int q = 0; q < count; q += 4) agents.push_back("a" + std::to_string(machine++));
    QcuLinkSegment segment = SegmentOf(agents, std::min(count, 4));
    segment.num_replicas = replicas;
    segment.sync_type = ConfigTypeY2Compatible;
    segments.push_back(std::move(segment));
  }
  Partition partition = PartitionOf(std::move(segments));
  partition.sync_type = ConfigTypeY2Compatible;
  return partition;
}

std::string Groups(const char* gs1, const char* gs2) {
  // Doubled braces are fmt escapes for literal ones. An empty argument still writes the group with
  // its key, so the expectation is a group that is present with no signal set, not a missing
  // group.
  return fmt::format("groups {{ key: 1 value {{ {} }} }} groups {{ key: 2 value {{ {} }} }}", gs1, gs2);
}

TEST(Y2SyncTest, EightQcusInTwoReplicas) {
  // GS1 repeats the 4-QCU replica table twice; GS2 runs the 8-QCU table.
  const Result<QcuSyncConfigs> sync = GetQcuSyncConfig(Y2({8}, 2));
  ASSERT_TRUE(sync) << sync.error().message();
  // GS1 works on the position modulo 4 and GS2 on the position itself. Position 4 therefore
  // repeats position 0 in GS1 but gains b as an output in GS2, while position 6 is the second to
  // last of its table in both (2 of 4 and 6 of 8) and gets the same signals twice.
  const std::string want[] = {
      Groups("a: SD_INPUT c: SD_INPUT", "a: SD_INPUT c: SD_INPUT"),
      Groups("c: SD_OUTPUT", "c: SD_OUTPUT"),
      Groups("a: SD_OUTPUT c: SD_INPUT", "a: SD_OUTPUT b: SD_INPUT c: SD_INPUT"),
      Groups("c: SD_OUTPUT", "c: SD_OUTPUT"),
      Groups("a: SD_INPUT c: SD_INPUT", "a: SD_INPUT b: SD_OUTPUT c: SD_INPUT"),
      Groups("c: SD_OUTPUT", "c: SD_OUTPUT"),
      Groups("a: SD_OUTPUT c: SD_INPUT", "a: SD_OUTPUT c: SD_INPUT"),
      Groups("c: SD_OUTPUT", "c: SD_OUTPUT"),
  };
  // The size is asserted first because at() throws on a missing position, which would hide the
  // real mismatch.
  ASSERT_EQ(sync->at(0).size(), 8u);
  for (std::uint32_t p = 0; p < 8; ++p) {
    SCOPED_TRACE(p);
    ExpectSameMessage(want[p], sync->at(0).at(p));
  }
}

// A lone QCU has no partner to signal, yet it still gets both groups, and its gateway entry exists
// with sync disabled.
TEST(Y2SyncTest, SingleQcu) {
  const Result<QcuSyncConfigs> sync = GetQcuSyncConfig(Y2({1}));
  ASSERT_TRUE(sync) << sync.error().message();
  ExpectSameMessage(Groups("", ""), sync->at(0).at(0));
  const Result<GatewaySyncConfigs> gateways = GetGatewaySyncConfig(Y2({1}));
  ASSERT_TRUE(gateways) << gateways.error().message();
  ASSERT_EQ(gateways->at(0).size(), 1u);
  ExpectSameMessage("mode: DISABLED", gateways->at(0).at(0));
}

TEST(Y2SyncTest, SegmentsAreJoinedWestToEast) {
  const Result<QcuSyncConfigs> sync = GetQcuSyncConfig(Y2({16, 16}));
  ASSERT_TRUE(sync) << sync.error().message();
  // GS2 of position 0 has b as an output in both segments, where the table of a lone segment of 16
  // leaves b disabled. GS1 keeps the table's values because it belongs to the replica.
  for (std::uint32_t s = 0; s < 2; ++s) {
    ExpectSameMessage(Groups("a: SD_INPUT c: SD_INPUT", "a: SD_INPUT b: SD_OUTPUT c: SD_INPUT"), sync->at(s).at(0));
  }
  // With 16 QCUs a segment has four gateways, so gateway 0 shows in_north from the chain inside
  // the segment as well as its east or west side. With 4 QCUs there is one gateway and only the
  // joining sides remain; the middle of three segments has both.
  const Result<GatewaySyncConfigs> two = GetGatewaySyncConfig(Y2({16, 16}));
  ASSERT_TRUE(two) << two.error().message();
  ExpectSameMessage("mode: Y2_NSEW y2nsew { internal: true in_north: true in_east: true }", two->at(0).at(0));
  ExpectSameMessage("mode: Y2_NSEW y2nsew { internal: true in_north: true out_west: true }", two->at(1).at(0));
  const Result<GatewaySyncConfigs> three = GetGatewaySyncConfig(Y2({4, 4, 4}));
  ASSERT_TRUE(three) << three.error().message();
  ExpectSameMessage("mode: Y2_NSEW y2nsew { internal: true in_east: true }", three->at(0).at(0));
  ExpectSameMessage("mode: Y2_NSEW y2nsew { internal: true in_east: true out_west: true }", three->at(1).at(0));
  ExpectSameMessage("mode: Y2_NSEW y2nsew { internal: true out_west: true }", three->at(2).at(0));
}

TEST(Y2SyncTest, GatewaysOfASegmentChainNorthToSouth) {
  const Result<SegmentGatewaySyncConfigs> sixteen = MakeY2NSEWGatewaySyncConfig(16, false);
  ASSERT_TRUE(sixteen) << sixteen.error().message();
  ASSERT_EQ(sixteen->size(), 4u);
  ExpectSameMessage("mode: Y2_NSEW y2nsew { internal: true in_north: true }", sixteen->at(0));
  ExpectSameMessage("mode: Y2_NSEW y2nsew { internal: true in_north: true out_south: true }", sixteen->at(1));
  ExpectSameMessage("mode: Y2_NSEW y2nsew { internal: true in_north: true out_south: true }", sixteen->at(2));
  ExpectSameMessage("mode: Y2_NSEW y2nsew { internal: true out_south: true }", sixteen->at(3));
  const Result<SegmentGatewaySyncConfigs> four = MakeY2NSEWGatewaySyncConfig(4, false);
  ASSERT_TRUE(four);
  ASSERT_EQ(four->size(), 1u);
  ExpectSameMessage("mode: Y2_NSEW y2nsew { internal: true }", four->at(0));
  // The looped machine sets both chain ends on its single gateway and leaves internal unset,
  // unlike the plain segment of four above. A looped request for 2 QCUs still comes back disabled,
  // since the small sizes are decided before the loop flag is looked at.
  const Result<SegmentGatewaySyncConfigs> looped = MakeY2NSEWGatewaySyncConfig(4, true);
  ASSERT_TRUE(looped);
  ExpectSameMessage("mode: Y2_NSEW y2nsew { in_north: true out_south: true }", looped->at(0));
  ExpectSameMessage("mode: DISABLED", MakeY2NSEWGatewaySyncConfig(2, true)->at(0));
}

TEST(Y2SyncTest, LoopedMachineUsesOneTableForBothGroups) {
  // In the looped table b takes the place of a between positions 0 and 2. With 8 QCUs the flag has
  // no effect, and one replica makes both groups equal.
  const Result<SegmentQcuSyncConfigs> looped = NewPartitionSegmentY2CompatQcuSyncConfig(4, 1, true);
  ASSERT_TRUE(looped);
  const char* const want[] = {"b: SD_INPUT c: SD_INPUT", "c: SD_OUTPUT", "b: SD_OUTPUT c: SD_INPUT", "c: SD_OUTPUT"};
  for (std::uint32_t p = 0; p < 4; ++p) ExpectSameMessage(Groups(want[p], want[p]), looped->at(p));
  // Only a segment of exactly one machine is looped.
  ExpectSameMessage(Groups("a: SD_INPUT c: SD_INPUT", "a: SD_INPUT c: SD_INPUT"),
                    NewPartitionSegmentY2CompatQcuSyncConfig(8, 1, true)->at(0));
}

// Runs each partition through both functions, because the QCU tables and the gateway chain check
// different things. Twelve QCUs pass the QCU tables but are no valid gateway size, and a bad
// replica count matters only to the QCU tables.
TEST(Y2SyncTest, Refusals) {
  struct Case {
    const char* name;
    Partition partition;
    const char* qcu_text;      // empty: the QCU sync passes
    const char* gateway_text;  // empty: the gateway sync passes
  };
  Partition independent = Y2({4});
  independent.sync_type = ConfigTypeIndependentRails;
  independent.qcu_link_segments[0].sync_type = ConfigTypeIndependentRails;
  // Only the partition's type changes here and the segment keeps the Y2 type, so the refusal shows
  // that the partition's type selects the profile.
  Partition kep_on_p1 = Y2({4});
  kep_on_p1.sync_type = ConfigTypeKepNativeDefault;
  kep_on_p1.qcu_link_segments[0].platform = Platform::QCUMP1;
  const Case cases[] = {
      {"two segments of two", Y2({2, 2}),
       "2 segment in partition. Cannot have multi-segment partitions with less than 4 QCUs per segment",
       "2 segment in partition. Cannot have multi-segment partitions with less than 4 QCUs per segment"},
      {"second segment of two", Y2({4, 2}), "",
       "2 segment in partition. Cannot have multi-segment partitions with less than 4 QCUs per segment"},
      {"twelve QCUs", Y2({12}), "", "invalid segment size: 12"},
      {"independent rails", independent, "unimplemented sync config for INDEPENDENT_RAILS sync type",
       "sync configuration type not currently supported"},
      {"kep-native on qcum-p1", kep_on_p1, "unsupported platform [qcum-p1] for KepNativeDefault sync type",
       "unsupported platform [qcum-p1] for KepNativeDefault sync type"},
      {"no replica", Y2({4}, 0), "invalid number of replicas (0)", ""},
      {"more replicas than QCUs", Y2({4}, 8), "more replicas (8) requested than qcus (4)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<QcuSyncConfigs> qcus = GetQcuSyncConfig(c.partition);
    const Result<GatewaySyncConfigs> gateways = GetGatewaySyncConfig(c.partition);
    // Success is mapped to the empty text, so one comparison covers both a pass and the exact
    // message of a refusal.
    EXPECT_EQ(qcus ? "" : qcus.error().message(), c.qcu_text);
    EXPECT_EQ(gateways ? "" : gateways.error().message(), c.gateway_text);
  }
}

TEST(PartitionSyncTest, RackNativeTypesGoToTheirProfile) {
  Partition partition = Y2({8, 8});
  partition.sync_type = ConfigTypeKepNativeDefault;
  const Result<QcuSyncConfigs> qcus = GetQcuSyncConfig(partition);
  ASSERT_TRUE(qcus) << qcus.error().message();
  // The profile's pattern, not the Y2 tables: QCU 4 of segment 0 is no
  // longer the master, so its scale-out turns to an output.
  ExpectSameMessage(Groups("a: SD_INPUT c: SD_INPUT d: SD_INPUT", "b: SD_OUTPUT c: SD_INPUT d: SD_INPUT"),
                    qcus->at(0).at(4));
  // The same partition is reused with another type. Its segments hold one replica of 8 QCUs, above
  // the limit of 4, so the shape check answers before the unimplemented error could.
  partition.sync_type = ConfigTypeKepNativeReplicatedPipeline;
  EXPECT_EQ(GetGatewaySyncConfig(partition).error().message(),
            "KepNativeReplicatedPipeline sync supports up to 4 QCUs per replica. The partition requires 8 QCUs per "
            "replica");
}

}  // namespace
}  // namespace qavo::fabric
