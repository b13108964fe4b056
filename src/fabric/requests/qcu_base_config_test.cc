/*
 * Checks the builders directly first, then the partition functions that call them. Link states are
 * compared as ten-character masks, which keeps a whole QCU's expectation on one line, and tuning
 * comes from a fixed fake that counts its calls and can be told to fail or to omit one link. The
 * partition tests cover what is layered on top: sync, VDM, the ignored configure mode and the
 * order in which refusals appear.
 */
#include "fabric/requests/qcu_base_config.h"

#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include <string>
#include <vector>

#include "fabric/links/qcu_link.h"
#include "fabric/partition/configure_mode.h"
#include "fabric/requests/partition_qcu_config.h"
#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::FixedLinkTuning;
using fabric_testing::PartitionOf;
using fabric_testing::SegmentOf;

// '1' where a link, in the order 0B 0C 1B 1C 2A 2B 2C 3A 3B 3C, is enabled.
std::string Enabled(const yorngrpc::QcuConfig& config) {
  // The mask follows the order of the message's links and does not look at their ids;
  // LinksComeInTheFixedOrderWithRootPortsByPosition checks that order separately.
  std::string mask;
  for (const yorngrpc::QcuLinkConfig& link : config.links()) mask += link.enabled() ? '1' : '0';
  return mask;
}

std::string RootPorts(const yorngrpc::QcuConfig& config) {
  std::string mask;
  for (const yorngrpc::QcuLinkConfig& link : config.links()) mask += link.root_port() ? '1' : '0';
  return mask;
}

using BuilderFn = Result<QcuConfigs> (*)(Platform, std::uint32_t, const std::vector<AgentDetails>&, LinkTuning&);

// The empty agent list is enough because the builders only forward it to the tuning source. The
// fake is local, so tests that inspect its calls create their own.
Result<QcuConfigs> Build(BuilderFn builder, Platform platform, std::uint32_t n) {
  FixedLinkTuning tuning;
  return builder(platform, n, {}, tuning);
}

// Both platforms share the same ends and differ in what an end switches off. Position 0 on QCUMP1
// keeps 0B and 0C but drops 1B and 1C, giving 1100111111; on QCUMP2 it drops 0B and 0C, giving
// 0011111111. Positions 2 to 5 are inside the chain and keep all ten links.
TEST(QcuBaseConfigTest, DncEnablesByChainEndsAndPlatform) {
  // Eight QCUs: up ends {0, 6}, down ends {1, 7}.
  struct Case {
    Platform platform;
    std::vector<std::string> enabled;  // by position
  };
  const Case cases[] = {
      {Platform::QCUMP1,
       {"1100111111", "0011111111", "1111111111", "1111111111", "1111111111", "1111111111", "1100111111",
        "0011111111"}},
      {Platform::QCUMP2,
       {"0011111111", "0011111111", "1111111111", "1111111111", "1111111111", "1111111111", "0011111111",
        "0011111111"}},
  };
  for (const Case& c : cases) {
    const Result<QcuConfigs> configs = Build(MakeDncBaseConfig, c.platform, 8);
    ASSERT_TRUE(configs) << configs.error().message();
    ASSERT_EQ(configs->size(), 8u);
    for (std::uint32_t p = 0; p < 8; ++p) {
      EXPECT_EQ(Enabled(configs->at(p)), c.enabled[p]) << String(c.platform) << " position " << p;
    }
  }
}

// Eight positions run the four-step root port pattern twice, so positions 4 to 7 must repeat 0 to
// 3.
TEST(QcuBaseConfigTest, LinksComeInTheFixedOrderWithRootPortsByPosition) {
  const Result<QcuConfigs> configs = Build(MakeSwncBaseConfig, Platform::QCUMP2, 8);
  ASSERT_TRUE(configs) << configs.error().message();
  const char* const roots[] = {"1111111111", "1111000000", "0000111111", "0000000000"};
  for (std::uint32_t p = 0; p < 8; ++p) {
    const yorngrpc::QcuConfig& config = configs->at(p);
    ASSERT_EQ(config.links_size(), 10);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(config.links(i).id(), kQcuLinkIds[static_cast<std::size_t>(i)]);
      ASSERT_EQ(config.links(i).tuning_size(), 1);
      // The fake's value names its own position and link, such as 5/1B, so tuning attached to the
      // wrong link or QCU would show up here.
      EXPECT_EQ(config.links(i).tuning(0).value(), fmt::format("{}/{}", p, kQcuLinkIds[static_cast<std::size_t>(i)]));
    }
    EXPECT_EQ(RootPorts(config), roots[p % 4]) << p;
  }
}

// Covers the two sizes that return before the chain-end rule: a pair keeps only its six pair
// links, a single QCU none.
TEST(QcuBaseConfigTest, SmallSegments) {
  const Result<QcuConfigs> pair = Build(MakeDncBaseConfig, Platform::QCUMP1, 2);
  ASSERT_TRUE(pair);
  EXPECT_EQ(Enabled(pair->at(0)), "0000111111");
  EXPECT_EQ(Enabled(pair->at(1)), "0000111111");
  const Result<QcuConfigs> single = Build(MakeSwncBaseConfig, Platform::QCUMP2, 1);
  ASSERT_TRUE(single);
  EXPECT_EQ(Enabled(single->at(0)), "0000000000");
  // Position 0 is root on all ten links even though none is enabled, which shows the two flags are
  // independent.
  EXPECT_EQ(RootPorts(single->at(0)), "1111111111");
  EXPECT_EQ(single->at(0).dnc_id(), 0u);
  EXPECT_EQ(single->at(0).phy_id(), 0u);
}

TEST(QcuBaseConfigTest, RoutingsIdsAndEnables) {
  const Result<QcuConfigs> swnc = Build(MakeSwncBaseConfig, Platform::QCUMP2, 32);
  ASSERT_TRUE(swnc) << swnc.error().message();
  EXPECT_EQ(swnc->at(17).routing(), yorngrpc::QcuConfig::SWNC);
  // 17 modulo 16 is 1, while phy_id below stays 17.
  EXPECT_EQ(swnc->at(17).dnc_id(), 1u);
  EXPECT_EQ(swnc->at(17).phy_id(), 17u);
  EXPECT_EQ(swnc->at(17).num_qcus_in_partition(), 32u);
  // Position 30 is n - 2, an up end, so QCUMP2 turns off 0B and 0C.
  EXPECT_EQ(Enabled(swnc->at(30)), "0011111111");

  const Result<QcuConfigs> btnc = Build(MakeBtncBaseConfig, Platform::QCUMP1, 8);
  ASSERT_TRUE(btnc) << btnc.error().message();
  EXPECT_EQ(btnc->at(5).routing(), yorngrpc::QcuConfig::BTNC);
  // The zeros fall at the fifth and eighth places, 2A and 3A. Position 0 below has the same mask,
  // as BTNC has no chain ends.
  EXPECT_EQ(Enabled(btnc->at(5)), "1111011011");
  EXPECT_EQ(RootPorts(btnc->at(5)), "1111000000");
  EXPECT_EQ(Enabled(btnc->at(0)), "1111011011");

  const Result<QcuConfigs> ring = Build(MakeRingSwncBaseConfig, Platform::QCUMP2, 64);
  ASSERT_TRUE(ring) << ring.error().message();
  EXPECT_EQ(ring->at(63).routing(), yorngrpc::QcuConfig::RINGSWNC);
  // 63 modulo 16 is 15.
  EXPECT_EQ(ring->at(63).dnc_id(), 15u);
  EXPECT_EQ(Enabled(ring->at(0)), "1111111111");
  EXPECT_EQ(Enabled(ring->at(63)), "1111111111");

  const Result<QcuConfigs> dnc = Build(MakeDncBaseConfig, Platform::QCUMP2, 16);
  ASSERT_TRUE(dnc);
  // 15 is the highest position DNC can have, so the id equals the position without wrapping.
  EXPECT_EQ(dnc->at(15).dnc_id(), 15u);
  EXPECT_EQ(dnc->at(15).routing(), yorngrpc::QcuConfig::DNC);
}

TEST(QcuBaseConfigTest, SizeRefusalsComeBeforeTheTuningIsAsked) {
  struct Case {
    BuilderFn builder;
    std::uint32_t n;
    const char* text;
  };
  // 32 is refused by DNC though SWNC accepts it, and 12 lies inside the BTNC range but is not a
  // listed size.
  const Case cases[] = {
      {MakeDncBaseConfig, 32, "invalid partition size"},
      {MakeDncBaseConfig, 3, "invalid partition size"},
      {MakeDncBaseConfig, 0, "invalid partition size"},
      {MakeSwncBaseConfig, 128, "invalid partition size"},
      {MakeRingSwncBaseConfig, 2, "invalid partition size for the RINGSWNC routing"},
      {MakeBtncBaseConfig, 2, "invalid partition size for the BTNC routing"},
      {MakeBtncBaseConfig, 12, "invalid partition size for the BTNC routing"},
  };
  for (const Case& c : cases) {
    FixedLinkTuning tuning;
    const Result<QcuConfigs> configs = c.builder(Platform::QCUMP2, c.n, {}, tuning);
    ASSERT_FALSE(configs) << c.text;
    EXPECT_EQ(configs.error().message(), c.text);
    // A count of zero proves the size check ran first.
    EXPECT_EQ(tuning.calls, 0) << c.text;
  }
}

// Size 4 is valid for both builders, so each call gets past the size check. The first expects the
// source's own error passed on unchanged; the second expects a table gap to fail the build, even
// though positions 0 and 1 were already complete.
TEST(QcuBaseConfigTest, TuningFailuresEndTheBuild) {
  FixedLinkTuning failing;
  failing.error = Error("agent platform not supported");
  EXPECT_EQ(MakeDncBaseConfig(Platform::UNSUPPORTED, 4, {}, failing).error().message(), "agent platform not supported");
  FixedLinkTuning incomplete;
  incomplete.missing = QcuLinkSegmentQcuLink{2, "1C"};
  EXPECT_EQ(MakeRingSwncBaseConfig(Platform::QCUMP2, 4, {}, incomplete).error().message(),
            "link tuning paramters for the QCU: 2, Link: 1C not found");
}

TEST(PartitionQcuConfigTest, SegmentsGetTheirBuilderSyncAndVdm) {
  Partition two = PartitionOf({SegmentOf({"a0", "a1"}), SegmentOf({"a2", "a3"})});
  std::vector<QcuID>& second = two.qcu_link_segments[1].qcus;
  // Leaves only the QCUs of a2, so segment 1 has four QCUs and a single agent. This is why
  // last_agents is 1 below.
  second.erase(second.begin() + 4, second.end());  // segments need not be equal
  FixedLinkTuning tuning;
  const Result<std::vector<QcuLinkSegmentQcuConfigs>> configs = GetPartitionBaseConfig(two, Platform::QCUMP2, tuning);
  ASSERT_TRUE(configs) << configs.error().message();
  ASSERT_EQ(configs->size(), 2u);
  EXPECT_EQ(configs->at(0).qcu_config.size(), 8u);
  EXPECT_EQ(configs->at(1).qcu_config.size(), 4u);
  // The tuning is asked once per segment, with the segment's agents.
  EXPECT_EQ(tuning.calls, 2);
  EXPECT_EQ(tuning.last_agents, 1u);
  // VDM depends on the number of segments, not on their size, so the shorter segment has it on
  // too.
  for (const QcuLinkSegmentQcuConfigs& segment : *configs) {
    for (const auto& [position, config] : segment.qcu_config) EXPECT_TRUE(config.enable_vdm()) << position;
  }
  // The KEP-native profile reads the first segment's shape (8 QCUs), so
  // segment 1's QCUs at positions below 8 get its groups.
  EXPECT_TRUE(configs->at(1).qcu_config.at(3).has_sync());

  // The counterpart with one segment: VDM must be off.
  const Partition one = PartitionOf({SegmentOf({"a0"})});
  const Result<std::vector<QcuLinkSegmentQcuConfigs>> single = GetPartitionBaseConfig(one, Platform::QCUMP2, tuning);
  ASSERT_TRUE(single) << single.error().message();
  for (const auto& [position, config] : single->at(0).qcu_config) EXPECT_FALSE(config.enable_vdm()) << position;
}

// The base result is the reference, and each mode's result is compared with it message by message,
// so a field that came to depend on the mode would fail here.
TEST(PartitionQcuConfigTest, ConfigureModeChangesNothing) {
  const Partition partition = PartitionOf({SegmentOf({"a0", "a1"})});
  FixedLinkTuning tuning;
  const auto base = GetPartitionBaseConfig(partition, Platform::QCUMP2, tuning);
  ASSERT_TRUE(base);
  for (ConfigureMode mode : {ConfigureMode::TRAINING, ConfigureMode::RELEASE, ConfigureMode::QCUOF}) {
    const auto configs = GetPartitionConfig(partition, Platform::QCUMP2, mode, tuning);
    ASSERT_TRUE(configs);
    for (const auto& [position, config] : configs->at(0).qcu_config) {
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(config, base->at(0).qcu_config.at(position)));
    }
  }
}

TEST(PartitionQcuConfigTest, Refusals) {
  FixedLinkTuning tuning;
  Partition unknown_routing = PartitionOf({SegmentOf({"a0"})});
  // A value outside the switch in BuildSegment. The sync step has to succeed first for this error
  // to be the one returned.
  unknown_routing.qcu_link_segments[0].routing = static_cast<QcuLinkDomainRouting>(4);
  EXPECT_EQ(GetPartitionBaseConfig(unknown_routing, Platform::QCUMP2, tuning).error().message(),
            "routing type not currently supported");
  // The routing and size are acceptable here; the refusal comes from the sync step, before a
  // segment is built.
  Partition kep_on_p1 = PartitionOf({SegmentOf({"a0"}, 4, Platform::QCUMP1)});
  EXPECT_EQ(GetPartitionBaseConfig(kep_on_p1, Platform::QCUMP1, tuning).error().message(),
            "unsupported platform [qcum-p1] for KepNativeDefault sync type");
  // Eight agents with four QCUs each make 32, over the DNC limit of 16. Y2-compatible sync is set
  // on both the partition and its segment so that the sync step passes and the builder's size
  // check gives the error.
  Partition too_large = PartitionOf({SegmentOf({"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"})});
  too_large.sync_type = too_large.qcu_link_segments[0].sync_type = ConfigTypeY2Compatible;
  EXPECT_EQ(GetPartitionBaseConfig(too_large, Platform::QCUMP2, tuning).error().message(), "invalid partition size");
}

}  // namespace
}  // namespace qavo::fabric
