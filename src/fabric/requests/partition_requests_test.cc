// Golden requests: what the machines of a partition receive, the per-QCU
// configuration and the gateway configuration, for a partition of one
// segment (one machine, four QCUs) and of two segments (two machines) on
// each platform: qcum-p1 with Y2-compatible sync, qcum-p2 and qcum-p2.2
// with KEP-native default sync. Every expected message is written out by
// hand from the tables; the comments say from which.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fabric/requests/gateway_config.h"
#include "fabric/requests/partition_qcu_config.h"
#include "testing/model/fabric_testing.h"
#include "testing/model/proto_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ExpectSameMessage;
using fabric_testing::FixedLinkTuning;
using fabric_testing::PartitionOf;
using fabric_testing::SegmentOf;

// The ten links of position `p` in their fixed order, enabled and root
// port where the masks hold '1', each with the fixed table's tuning.
std::string Links(int p, std::string_view enabled, std::string_view root) {
  static constexpr std::string_view kIds[] = {"0B", "0C", "1B", "1C", "2A", "2B", "2C", "3A", "3B", "3C"};
  std::string text;
  for (std::size_t i = 0; i < 10; ++i) {
    text += fmt::format(
        "links {{ id: \"{0}\" enabled: {1} root_port: {2} tuning {{ parameter: \"txeq.main\" value: \"{3}/{0}\" }} }} ",
        kIds[i], enabled[i] == '1', root[i] == '1', p);
  }
  return text;
}

std::string Sync(std::string_view gs1, std::string_view gs2) {
  return fmt::format("sync {{ groups {{ key: 1 value {{ {} }} }} groups {{ key: 2 value {{ {} }} }} }}", gs1, gs2);
}

// Root ports by position modulo 4: all ten; the outward four; the six pair
// links; none.
constexpr std::string_view kRoot[] = {"1111111111", "1111000000", "0000111111", "0000000000"};

struct QcuGolden {
  std::string_view enabled;
  std::string_view gs1;
  std::string_view gs2;
};

// The configuration text of position p of a 4-QCU DNC segment.
std::string QcuText(int p, const QcuGolden& golden, bool vdm) {
  return fmt::format("dnc_id: {0} phy_id: {0} num_qcus_in_partition: 4 enable_vdm: {1} {2} {3}", p, vdm,
                     Links(p, golden.enabled, kRoot[p % 4]), Sync(golden.gs1, golden.gs2));
}

struct Platforms {
  Platform platform;
  ConfigType sync_type;
};

Partition OneSegment(const Platforms& on) {
  Partition partition = PartitionOf({SegmentOf({"a0"}, 4, on.platform)});
  partition.sync_type = partition.qcu_link_segments[0].sync_type = on.sync_type;
  return partition;
}

Partition TwoSegments(const Platforms& on) {
  Partition partition =
      PartitionOf({SegmentOf({"a0"}, 4, on.platform), SegmentOf({"a1"}, 4, on.platform)}, GatewayRouting::GWRING);
  partition.sync_type = on.sync_type;
  for (QcuLinkSegment& segment : partition.qcu_link_segments) segment.sync_type = on.sync_type;
  return partition;
}

void ExpectQcuConfigs(const Partition& partition, Platform platform,
                      const std::vector<std::vector<QcuGolden>>& segments) {
  FixedLinkTuning tuning;
  const Result<std::vector<QcuLinkSegmentQcuConfigs>> configs =
      GetPartitionConfig(partition, platform, ConfigureMode::RELEASE, tuning);
  ASSERT_TRUE(configs) << configs.error().message();
  ASSERT_EQ(configs->size(), segments.size());
  for (std::size_t s = 0; s < segments.size(); ++s) {
    ASSERT_EQ(configs->at(s).qcu_config.size(), 4u);
    for (int p = 0; p < 4; ++p) {
      SCOPED_TRACE(fmt::format("segment {} position {}", s, p));
      ExpectSameMessage(QcuText(p, segments[s][static_cast<std::size_t>(p)], segments.size() > 1),
                        configs->at(s).qcu_config.at(static_cast<std::uint32_t>(p)));
    }
  }
}

void ExpectGatewayConfigs(const Partition& partition, Platform platform,
                          const std::map<std::string, std::string>& want) {
  const Result<std::map<AgentID, yorngrpc::GatewayConfigureRequest>> requests =
      GetPartitionGatewayConfig(partition, platform, true);
  ASSERT_TRUE(requests) << requests.error().message();
  ASSERT_EQ(requests->size(), want.size());
  for (const auto& [agent, text] : want) {
    SCOPED_TRACE(agent);
    ASSERT_TRUE(requests->contains(AgentID(agent)));
    ExpectSameMessage(text, requests->at(AgentID(agent)));
  }
}

// Packet bridges of one machine: not wired with one segment; wired, with
// logical ids 4g + h, with several.
std::string Bridges(bool wired) {
  std::string text = "pb { ";
  for (int h = 0; h < 4; ++h) {
    text += fmt::format("qcus {{ key: {0} value {{ wired: {1} qcu_logical_id: {2} }} }} ", h,
                        wired ? "WIRED_TO_GW_LINK_TRUE" : "WIRED_TO_GW_LINK_FALSE", wired ? h : 0);
  }
  return text + "}";
}

// qcum-p1, DNC over 4 QCUs: up ends {0, 2}, down ends {1, 3}; 0B/0C are off
// at the down ends, 1B/1C at the up ends, the pair links on everywhere.
constexpr std::string_view kP1Even = "1100111111";
constexpr std::string_view kP1Odd = "0011111111";
// qcum-p2 and p2.2: 0B/0C off at every end (all four QCUs are ends), 1B/1C
// always on.
constexpr std::string_view kP2 = "0011111111";

// Y2-compatible tables of 4 QCUs in one replica (replica and segment table
// alike, m = 4): 0 a/c in; 1 and 3 c out; 2 (= m-2) a out, c in.
constexpr std::string_view kY2First = "a: SD_INPUT c: SD_INPUT";
constexpr std::string_view kY2Odd = "c: SD_OUTPUT";
constexpr std::string_view kY2Third = "a: SD_OUTPUT c: SD_INPUT";

TEST(PartitionRequestsTest, QcumP1Y2CompatibleOneSegment) {
  const Platforms on{Platform::QCUMP1, ConfigTypeY2Compatible};
  ExpectQcuConfigs(OneSegment(on), on.platform,
                   {{{kP1Even, kY2First, kY2First},
                     {kP1Odd, kY2Odd, kY2Odd},
                     {kP1Even, kY2Third, kY2Third},
                     {kP1Odd, kY2Odd, kY2Odd}}});
  // One gateway (4 QCUs): internal only, no neighbour north or south.
  ExpectGatewayConfigs(
      OneSegment(on), on.platform,
      {{"a0", "sync { sync { mode: Y2_NSEW y2nsew { internal: true } packetized_sync: true } } " + Bridges(false)}});
}

TEST(PartitionRequestsTest, QcumP1Y2CompatibleTwoSegments) {
  const Platforms on{Platform::QCUMP1, ConfigTypeY2Compatible};
  // Several segments: position 0 of each segment drives GS2 signal b out.
  const std::vector<QcuGolden> segment = {{kP1Even, kY2First, "a: SD_INPUT b: SD_OUTPUT c: SD_INPUT"},
                                          {kP1Odd, kY2Odd, kY2Odd},
                                          {kP1Even, kY2Third, kY2Third},
                                          {kP1Odd, kY2Odd, kY2Odd}};
  ExpectQcuConfigs(TwoSegments(on), on.platform, {segment, segment});
  // West to east: segment 0 takes sync in from the east, segment 1 sends it
  // out to the west.
  ExpectGatewayConfigs(
      TwoSegments(on), on.platform,
      {{"a0", "sync { sync { mode: Y2_NSEW y2nsew { internal: true in_east: true } packetized_sync: true } } " +
                  Bridges(true)},
       {"a1", "sync { sync { mode: Y2_NSEW y2nsew { internal: true out_west: true } packetized_sync: true } } " +
                  Bridges(true)}});
}

TEST(PartitionRequestsTest, QcumP1RefusesKepNativeSync) {
  const Platforms on{Platform::QCUMP1, ConfigTypeKepNativeDefault};
  FixedLinkTuning tuning;
  for (const Partition& partition : {OneSegment(on), TwoSegments(on)}) {
    EXPECT_EQ(GetPartitionConfig(partition, on.platform, ConfigureMode::RELEASE, tuning).error().message(),
              "unsupported platform [qcum-p1] for KepNativeDefault sync type");
    EXPECT_EQ(GetPartitionGatewayConfig(partition, on.platform, true).error().message(),
              "unsupported platform [qcum-p1] for KepNativeDefault sync type");
  }
  EXPECT_EQ(tuning.calls, 0);
}

// KEP-native groups of 4 QCUs (GS1 over the one replica, GS2 over the
// segment, alike): 0 c in, d out; 1 and 3 c out; 2 c in, d in.
constexpr std::string_view kKepFirst = "c: SD_INPUT d: SD_OUTPUT";
constexpr std::string_view kKepOdd = "c: SD_OUTPUT";
constexpr std::string_view kKepThird = "c: SD_INPUT d: SD_INPUT";

TEST(PartitionRequestsTest, KepNativeOneSegment) {
  for (Platform platform : {Platform::QCUMP2, Platform::QCUMP2W}) {
    SCOPED_TRACE(String(platform));
    const Platforms on{platform, ConfigTypeKepNativeDefault};
    ExpectQcuConfigs(
        OneSegment(on), platform,
        {{{kP2, kKepFirst, kKepFirst}, {kP2, kKepOdd, kKepOdd}, {kP2, kKepThird, kKepThird}, {kP2, kKepOdd, kKepOdd}}});
    // 4 QCUs: one gateway, nothing to chain in either group.
    ExpectGatewayConfigs(
        OneSegment(on), platform,
        {{"a0", "sync { sync { mode: KEP_NATIVE_DEFAULT kep_native { gs1 { } gs2 { } } packetized_sync: true } } " +
                    Bridges(false)}});
  }
}

TEST(PartitionRequestsTest, KepNativeTwoSegments) {
  for (Platform platform : {Platform::QCUMP2, Platform::QCUMP2W}) {
    SCOPED_TRACE(String(platform));
    const Platforms on{platform, ConfigTypeKepNativeDefault};
    // Middle segment m = 1. In segment 1 QCU 0 takes b in; in segment 0 QCU
    // 0 drives b out and takes d in, QCU 2 drives d out.
    ExpectQcuConfigs(TwoSegments(on), platform,
                     {{{kP2, kKepFirst, "b: SD_OUTPUT c: SD_INPUT d: SD_INPUT"},
                       {kP2, kKepOdd, kKepOdd},
                       {kP2, kKepThird, "c: SD_INPUT d: SD_OUTPUT"},
                       {kP2, kKepOdd, kKepOdd}},
                      {{kP2, kKepFirst, "b: SD_INPUT c: SD_INPUT d: SD_OUTPUT"},
                       {kP2, kKepOdd, kKepOdd},
                       {kP2, kKepThird, kKepThird},
                       {kP2, kKepOdd, kKepOdd}}});
    // Gateway 0 of each segment (QS / 8 = 0) joins GS2 east to west:
    // segment 0 east out (west off, the first); segment 1 masters QCU 2
    // (QS / 2 mod 4) with west in (east off, the last).
    ExpectGatewayConfigs(TwoSegments(on), platform,
                         {{"a0",
                           "sync { sync { mode: KEP_NATIVE_DEFAULT kep_native { gs1 { } gs2 { east: SD_OUTPUT } } "
                           "packetized_sync: true } } " +
                               Bridges(true)},
                          {"a1",
                           "sync { sync { mode: KEP_NATIVE_DEFAULT kep_native { gs1 { } gs2 { sync_master_id { qcu: "
                           "2 } west: SD_INPUT } } packetized_sync: true } } " +
                               Bridges(true)}});
  }
}

}  // namespace
}  // namespace qavo::fabric
