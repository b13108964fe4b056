/*
 * Tests the profile factory New and the rack-native profiles against partitions given purely as
 * numbers. Shape supplies the counts, Profile builds a profile from them, and the tests compare
 * the QCU and gateway messages it returns with protobuf text. The cases for the default profile
 * grow from one segment to several replicas and then to three joined segments, ending with sizes
 * too small to need a chain. The refusals check both queries of a profile, since each must fail
 * with the same text.
 */
#include "fabric/sync/sync_profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "fabric/partition/extended_partition.h"
#include "model/error_kinds.h"
#include "testing/model/proto_testing.h"

namespace qavo::fabric::sync {
namespace {

using fabric_testing::ExpectSameMessage;

// A partition shape with freely chosen numbers, given as segments, kxds per segment, replicas per
// kxd and QCUs per replica. A segment holds the product of the last three, so Shape(1, 1, 2, 8)
// has 16 QCUs. Nothing is validated, which lets the tests build impossible shapes, and the default
// platform is one that both profiles accept.
struct Shape final : PartitionShape {
  Shape(std::uint32_t s, std::uint32_t k, std::uint32_t r, std::uint32_t q, Platform p = Platform::QCUMP2)
      : segments(s), kxds(k), replicas(r), qcus(q), platform(p) {}

  std::uint32_t GetNumKxdsPerSegment() const override { return kxds; }
  std::uint32_t GetNumQcusPerReplica() const override { return qcus; }
  std::uint32_t GetNumReplicasPerKxd() const override { return replicas; }
  std::uint32_t GetNumSegments() const override { return segments; }
  Platform GetPlatform() const override { return platform; }

  std::uint32_t segments, kxds, replicas, qcus;
  Platform platform;
};

// Uses EXPECT because the ASSERT macros return void and cannot stand in a function with a result.
// A failed New is recorded and gives null. Callers pass a temporary Shape and may keep the profile
// longer, so a profile must not hold a reference to the shape it was made from.
std::unique_ptr<Sync> Profile(ConfigType type, const Shape& shape) {
  Result<std::unique_ptr<Sync>> profile = New(type, shape);
  EXPECT_TRUE(profile) << profile.error().message();
  return profile ? std::move(*profile) : nullptr;
}

TEST(ExtendedPartitionTest, DerivesEveryCount) {
  // The derived counts are running products: 2 replicas of 4 QCUs make 8 per kxd, 2 kxds make 16
  // per segment, and 2 segments make 32 in the partition. The platform is passed through
  // unchanged.
  const ExtendedPartition partition(Shape(2, 2, 2, 4, Platform::QCUMP2W));
  EXPECT_EQ(partition.NumSegmentsInPartition(), 2u);
  EXPECT_EQ(partition.NumKxdsPerSegment(), 2u);
  EXPECT_EQ(partition.NumKxdsInPartition(), 4u);
  EXPECT_EQ(partition.NumReplicasPerKxd(), 2u);
  EXPECT_EQ(partition.NumReplicasPerSegment(), 4u);
  EXPECT_EQ(partition.NumReplicasInPartition(), 8u);
  EXPECT_EQ(partition.NumQcusPerReplica(), 4u);
  EXPECT_EQ(partition.NumQcusPerKxd(), 8u);
  EXPECT_EQ(partition.NumQcusPerSegment(), 16u);
  EXPECT_EQ(partition.NumQcusInPartition(), 32u);
  EXPECT_EQ(partition.GetPlatform(), Platform::QCUMP2W);
}

TEST(SyncProfileTest, OnlyRackNativeTypesHaveProfiles) {
  for (ConfigType type : {ConfigTypeY2Compatible, ConfigTypeIndependentRails}) {
    const Result<std::unique_ptr<Sync>> profile = New(type, Shape(1, 1, 1, 4));
    ASSERT_FALSE(profile);
    // The text and the kind are checked separately, because callers may branch on the kind while
    // users see the text.
    EXPECT_EQ(profile.error().message(), fmt::format("sync type {} is not implemented", String(type)));
    EXPECT_TRUE(Is(profile.error(), ErrNotImplemented));
  }
}

TEST(SyncProfileTest, Refusals) {
  struct Case {
    ConfigType type;
    Shape shape;
    const char* text;
  };
  // The cases follow the stages of the check. Two QCUs per segment fail here only because there
  // are two segments; a single segment of two is accepted. 128 shows that being a power of two is
  // not enough, and zero kxds give a size of 0. For the replicated pipeline, 8 QCUs per replica is
  // reported as too many, while a shape that passes the checks still ends in the unimplemented
  // error.
  const Case cases[] = {
      {ConfigTypeKepNativeDefault, Shape(1, 1, 1, 4, Platform::QCUMP1),
       "unsupported platform [qcum-p1] for KepNativeDefault sync type"},
      {ConfigTypeKepNativeReplicatedPipeline, Shape(1, 1, 1, 4, Platform::UNSUPPORTED),
       "unsupported platform [unsupported] for KepNativeReplicatedPipeline sync type"},
      {ConfigTypeKepNativeDefault, Shape(2, 1, 1, 2),
       "2 segments in partition. Cannot have multi-segment partitions with less than 4 QCUs per segment"},
      {ConfigTypeKepNativeDefault, Shape(1, 1, 1, 3), "invalid segment size: 3"},
      {ConfigTypeKepNativeDefault, Shape(1, 1, 1, 128), "invalid segment size: 128"},
      {ConfigTypeKepNativeDefault, Shape(1, 0, 1, 4), "invalid segment size: 0"},
      // 3 x 1431655766 wraps to 2 in 32 bits: a valid segment size with an
      // invalid replica count.
      {ConfigTypeKepNativeDefault, Shape(1, 1, 1431655766, 3), "invalid number of replicas size: 1431655766"},
      {ConfigTypeKepNativeReplicatedPipeline, Shape(1, 1, 1, 8),
       "KepNativeReplicatedPipeline sync supports up to 4 QCUs per replica. The partition requires 8 QCUs per "
       "replica"},
      {ConfigTypeKepNativeReplicatedPipeline, Shape(2, 1, 2, 4), "unimplemented KepNativeReplicatedPipeline sync"},
  };
  for (const Case& c : cases) {
    // Building the profile must succeed even for a bad shape; only the two queries report it.
    const std::unique_ptr<Sync> profile = Profile(c.type, c.shape);
    ASSERT_NE(profile, nullptr);
    const Result<QcuSyncConfigs> qcus = profile->GetQcuSyncConfig();
    const Result<GatewaySyncConfigs> gateways = profile->GetGwSyncConfig();
    ASSERT_FALSE(qcus) << c.text;
    ASSERT_FALSE(gateways) << c.text;
    EXPECT_EQ(qcus.error().message(), c.text);
    EXPECT_EQ(gateways.error().message(), c.text);
  }
}

TEST(KepNativeDefaultTest, OneSegmentOfEightQcus) {
  // The 8-QCU pattern in both groups: QCU 4 is the master (scale-out
  // input), QCU 0 scale-out output; 0 and 4 d input, 2 and 6 d output, odd
  // QCUs c output. GS1 carries the scale-out signal on a, GS2 on b.
  const Result<QcuSyncConfigs> qcus = Profile(ConfigTypeKepNativeDefault, Shape(1, 1, 1, 8))->GetQcuSyncConfig();
  ASSERT_TRUE(qcus) << qcus.error().message();
  ASSERT_EQ(qcus->size(), 1u);
  const SegmentQcuSyncConfigs& segment = qcus->at(0);
  ASSERT_EQ(segment.size(), 8u);
  // Indexed by QCU position. The two groups differ only in the signal used for scale-out, because
  // a single replica makes the replica and the segment the same 8 QCUs.
  const char* const want[] = {
      "groups { key: 1 value { a: SD_OUTPUT c: SD_INPUT d: SD_INPUT } } "
      "groups { key: 2 value { b: SD_OUTPUT c: SD_INPUT d: SD_INPUT } }",
      "groups { key: 1 value { c: SD_OUTPUT } } groups { key: 2 value { c: SD_OUTPUT } }",
      "groups { key: 1 value { c: SD_INPUT d: SD_OUTPUT } } groups { key: 2 value { c: SD_INPUT d: SD_OUTPUT } }",
      "groups { key: 1 value { c: SD_OUTPUT } } groups { key: 2 value { c: SD_OUTPUT } }",
      "groups { key: 1 value { a: SD_INPUT c: SD_INPUT d: SD_INPUT } } "
      "groups { key: 2 value { b: SD_INPUT c: SD_INPUT d: SD_INPUT } }",
      "groups { key: 1 value { c: SD_OUTPUT } } groups { key: 2 value { c: SD_OUTPUT } }",
      "groups { key: 1 value { c: SD_INPUT d: SD_OUTPUT } } groups { key: 2 value { c: SD_INPUT d: SD_OUTPUT } }",
      "groups { key: 1 value { c: SD_OUTPUT } } groups { key: 2 value { c: SD_OUTPUT } }",
  };
  for (std::uint32_t p = 0; p < 8; ++p) {
    SCOPED_TRACE(p);
    ExpectSameMessage(want[p], segment.at(p));
  }

  // Gateway 0 chains north to gateway 1, which holds the master QCU 0.
  const Result<GatewaySyncConfigs> gateways = Profile(ConfigTypeKepNativeDefault, Shape(1, 1, 1, 8))->GetGwSyncConfig();
  // The master id counts within its gateway: position 4 is QCU 0 of gateway 1, since 4 = 4 * 1 +
  // 0. It is a submessage, so its presence marks the master's gateway although the number inside
  // is 0.
  ASSERT_TRUE(gateways) << gateways.error().message();
  ASSERT_EQ(gateways->at(0).size(), 2u);
  ExpectSameMessage("mode: KEP_NATIVE_DEFAULT kep_native { gs1 { north: SD_OUTPUT } gs2 { north: SD_OUTPUT } }",
                    gateways->at(0).at(0));
  ExpectSameMessage(
      "mode: KEP_NATIVE_DEFAULT kep_native { gs1 { sync_master_id { qcu: 0 } south: SD_INPUT } "
      "gs2 { sync_master_id { qcu: 0 } south: SD_INPUT } }",
      gateways->at(0).at(1));
}

TEST(KepNativeDefaultTest, ReplicasShareTheirGroupOneAndGatewaysTheirChain) {
  // One segment of 16 QCUs in 2 replicas of 8: GS1 repeats the 8-QCU
  // pattern per replica, GS2 runs the 16-QCU pattern (master QCU 8).
  const std::unique_ptr<Sync> profile = Profile(ConfigTypeKepNativeDefault, Shape(1, 1, 2, 8));
  const Result<QcuSyncConfigs> qcus = profile->GetQcuSyncConfig();
  ASSERT_TRUE(qcus) << qcus.error().message();
  // Position 12 lies at offset 4 of the second replica, which makes it the master of GS1, but in
  // GS2 the master is position 8, so its b is an output.
  ExpectSameMessage(
      "groups { key: 1 value { a: SD_INPUT c: SD_INPUT d: SD_INPUT } } "
      "groups { key: 2 value { b: SD_OUTPUT c: SD_INPUT d: SD_INPUT } }",
      qcus->at(0).at(12));
  // Position 8 is the reverse case: offset 0 of its replica and so an output in GS1, yet the
  // master of the whole segment in GS2.
  ExpectSameMessage(
      "groups { key: 1 value { a: SD_OUTPUT c: SD_INPUT d: SD_INPUT } } "
      "groups { key: 2 value { b: SD_INPUT c: SD_INPUT d: SD_INPUT } }",
      qcus->at(0).at(8));

  // Four gateways, two per replica: gs1 repeats the 8-QCU chain (index
  // j mod 2), gs2 is the 16-QCU chain with its master on gateway 2.
  const Result<GatewaySyncConfigs> gateways = profile->GetGwSyncConfig();
  ASSERT_TRUE(gateways) << gateways.error().message();
  ASSERT_EQ(gateways->at(0).size(), 4u);
  // In gs2 the outputs point towards gateway 2, which serves position 8. Gateway 0 sends north
  // into the south input of gateway 1, gateway 1 sends north into gateway 2, and gateway 3 sends
  // south into the north input of gateway 2.
  const char* const want[] = {
      "mode: KEP_NATIVE_DEFAULT kep_native { gs1 { north: SD_OUTPUT } gs2 { north: SD_OUTPUT } }",
      "mode: KEP_NATIVE_DEFAULT kep_native { gs1 { sync_master_id { qcu: 0 } south: SD_INPUT } "
      "gs2 { north: SD_OUTPUT south: SD_INPUT } }",
      "mode: KEP_NATIVE_DEFAULT kep_native { gs1 { north: SD_OUTPUT } "
      "gs2 { sync_master_id { qcu: 0 } north: SD_INPUT south: SD_INPUT } }",
      "mode: KEP_NATIVE_DEFAULT kep_native { gs1 { sync_master_id { qcu: 0 } south: SD_INPUT } "
      "gs2 { south: SD_OUTPUT } }",
  };
  for (std::uint32_t g = 0; g < 4; ++g) {
    SCOPED_TRACE(g);
    ExpectSameMessage(want[g], gateways->at(0).at(g));
  }
}

TEST(KepNativeDefaultTest, ThreeSegmentsOfEightJoinAtTheMiddleSegment) {
  // m = 1. Outside it QCU 4's GS2 scale-out becomes an output; the gateway
  // serving QCU 4 (gateway 1) is joined east to west, mastered only in
  // segment 1, east disabled in the last segment and west in the first.
  const std::unique_ptr<Sync> profile = Profile(ConfigTypeKepNativeDefault, Shape(3, 1, 1, 8));
  const Result<QcuSyncConfigs> qcus = profile->GetQcuSyncConfig();
  ASSERT_TRUE(qcus) << qcus.error().message();
  // Only the GS2 scale-out varies by segment. GS1 stays an input at QCU 4 everywhere, because a
  // replica does not reach beyond its segment.
  const char* const middle_qcu[] = {"b: SD_OUTPUT", "b: SD_INPUT", "b: SD_OUTPUT"};
  for (std::uint32_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    ExpectSameMessage(fmt::format("groups {{ key: 1 value {{ a: SD_INPUT c: SD_INPUT d: SD_INPUT }} }} "
                                  "groups {{ key: 2 value {{ {} c: SD_INPUT d: SD_INPUT }} }}",
                                  middle_qcu[s]),
                      qcus->at(s).at(4));
  }
  const Result<GatewaySyncConfigs> gateways = profile->GetGwSyncConfig();
  ASSERT_TRUE(gateways) << gateways.error().message();
  // The outer segments send towards the middle: segment 0 goes out east into the west input of
  // segment 1, and segment 2 goes out west into its east input. The south input from gateway 0 is
  // the same in all three.
  const char* const joined[] = {
      "gs2 { south: SD_INPUT east: SD_OUTPUT }",
      "gs2 { sync_master_id { qcu: 0 } south: SD_INPUT east: SD_INPUT west: SD_INPUT }",
      "gs2 { south: SD_INPUT west: SD_OUTPUT }",
  };
  for (std::uint32_t s = 0; s < 3; ++s) {
    SCOPED_TRACE(s);
    ExpectSameMessage(
        fmt::format("mode: KEP_NATIVE_DEFAULT kep_native {{ gs1 {{ sync_master_id {{ qcu: 0 }} south: SD_INPUT "
                    "}} {} }}",
                    joined[s]),
        gateways->at(s).at(1));
    // Gateway 0 takes no part in the join, so its settings equal those of a lone segment of 8.
    ExpectSameMessage("mode: KEP_NATIVE_DEFAULT kep_native { gs1 { north: SD_OUTPUT } gs2 { north: SD_OUTPUT } }",
                      gateways->at(s).at(0));
  }
}

// Covers segments that fit behind one gateway with nothing to chain. The groups and the gs1 and
// gs2 settings must still be present, only empty.
TEST(KepNativeDefaultTest, SingleQcuAndPairs) {
  const Result<QcuSyncConfigs> single = Profile(ConfigTypeKepNativeDefault, Shape(1, 1, 1, 1))->GetQcuSyncConfig();
  ASSERT_TRUE(single);
  ExpectSameMessage("groups { key: 1 value { } } groups { key: 2 value { } }", single->at(0).at(0));
  // Two replicas of one QCU form a segment of 2. The mode stays KEP_NATIVE_DEFAULT, whereas the Y2
  // gateways of that size are set to disabled.
  const Result<GatewaySyncConfigs> pair = Profile(ConfigTypeKepNativeDefault, Shape(1, 1, 2, 1))->GetGwSyncConfig();
  ASSERT_TRUE(pair);
  ASSERT_EQ(pair->at(0).size(), 1u);
  ExpectSameMessage("mode: KEP_NATIVE_DEFAULT kep_native { gs1 { } gs2 { } }", pair->at(0).at(0));
  const Result<QcuSyncConfigs> pair_qcus = Profile(ConfigTypeKepNativeDefault, Shape(1, 1, 2, 1))->GetQcuSyncConfig();
  ASSERT_TRUE(pair_qcus);
  // Each replica is a single QCU, so GS1 has no signal, while GS2 spans both QCUs and gives
  // position 1 the c output of an odd position.
  ExpectSameMessage("groups { key: 1 value { } } groups { key: 2 value { c: SD_OUTPUT } }", pair_qcus->at(0).at(1));
}

}  // namespace
}  // namespace qavo::fabric::sync
