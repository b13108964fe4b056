/*
 * Checks how a partition and the agents' answers become a partition configuration, and which
 * inputs are refused with which message. Fixtures supply matching answers and a partition of one
 * or two segments; a test changes some of this and calls NewPartitionConfig with the detail table,
 * the address table and the partition. Two tests compare the whole result with golden text, others
 * look at single fields, and a table of cases covers the refusals. The last test goes through
 * GetPartitionConfig with a mock answering for the agents, which pins the order of the two queries
 * and the passing on of their errors.
 */
#include "controller/partition_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common.pb.h"
#include "testing/fabric_testing.h"
#include "testing/mock_yorn_testing.h"
#include "testing/proto_testing.h"

namespace qavo {
namespace {

using fabric::GatewayRouting;
using fabric::Partition;
using fabric_testing::ExpectSameMessage;
using fabric_testing::PartitionOf;
using fabric_testing::SegmentOf;
using testing::Return;

// Agent "aN" describes QCUs 0..3: zrda id 100N + h, architecture 2, QCU-id
// attribute "10N + h" and chip "chip-aN-h"; it runs in `mode`.
std::shared_ptr<yorngrpc::InfoReply> InfoOf(int agent, yorngrpc::DiscoveryMode mode = yorngrpc::DM_ZRDA) {
  // For agent 0 the numbers coincide: zrda ids 0 to 3 and attributes "0" to "3". From agent 1 on
  // they differ, so QCU 3 of agent 2 has zrda id 203 and attribute "23", and a mix-up of id,
  // attribute or agent can show in a result built from several agents.
  auto info = std::make_shared<yorngrpc::InfoReply>();
  info->set_discovery_mode(mode);
  info->set_gwsw_version(fmt::format("gw-{}", agent));
  info->set_qcum_sw_version("sw-7.1");
  for (int hw = 0; hw < 4; ++hw) {
    yorngrpc::QCUDescription& qcu = *info->add_qcus();
    qcu.set_qcu_hw_id(static_cast<std::uint32_t>(hw));
    qcu.set_zrda_id(static_cast<std::uint32_t>(100 * agent + hw));
    qcu.set_arch_id(2);
    qcu.set_qcu_id_attr(fmt::format("{}", 10 * agent + hw));
    qcu.set_silicon_id(fmt::format("chip-a{}-{}", agent, hw));
  }
  return info;
}

// The two tables that NewPartitionConfig joins by agent identifier. Tests keep them in a
// modifiable object because a build can write to the addresses, as the loopback test shows.
struct Answers {
  AgentDetailTable details;
  RnicAddresses rnics;
};

// Every agent a0..a{count-1} answers, agent N with the address 10.0.0.N.
Answers AnswersFor(int count) {
  Answers answers;
  for (int a = 0; a < count; ++a) {
    answers.details[AgentID(fabric_testing::AgentName(a))].info = InfoOf(a);
    answers.rnics[AgentID(fabric_testing::AgentName(a))] = fmt::format("10.0.0.{}", a);
  }
  return answers;
}

std::string ReadGolden(const std::string& name) {
  std::ifstream file("testdata/" + name);
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void; after a failed open
  // the function goes on and returns empty text. The path is relative, so the tests must run in
  // the directory that holds testdata.
  EXPECT_TRUE(file.good()) << name;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// One segment of four QCUs on one machine with one KXD.
Partition SingleSegment() {
  Partition partition = PartitionOf({SegmentOf({"a0"})});
  partition.QcuofServerVersion = "qcuof-3.2";
  return partition;
}

// Two segments of eight QCUs (a0, a1 and a2, a3), two KXDs each, switched.
Partition TwoSegments() {
  std::vector<fabric::QcuLinkSegment> segments = {SegmentOf({"a0", "a1"}), SegmentOf({"a2", "a3"})};
  for (fabric::QcuLinkSegment& segment : segments) {
    // Two KXDs over the eight QCUs of a segment leave four QCUs to a KXD, and two segments add up
    // to the partition totals of 4 set below. The refusal messages quote these numbers, so a
    // change here has to be carried into the table of cases.
    segment.NumKxds = 2;
    segment.NumReplicas = 2;
  }
  Partition partition = PartitionOf(std::move(segments), GatewayRouting::SWRING);
  partition.NumKxds = 4;
  partition.NumReplicas = 4;
  partition.QcuofServerVersion = "qcuof-3.2";
  return partition;
}

TEST(PartitionConfigTest, SingleSegmentMatchesGolden) {
  Answers answers = AnswersFor(1);
  const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, SingleSegment());
  ASSERT_TRUE(config) << config.error().message();
  ExpectSameMessage(ReadGolden("partition_config_single_segment.textproto"), *config);
}

TEST(PartitionConfigTest, TwoSegmentsMatchGolden) {
  // The segments span a0 to a3, so four agents have to answer; a partition agent without details
  // would make the build fail.
  Answers answers = AnswersFor(4);
  const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, TwoSegments());
  ASSERT_TRUE(config) << config.error().message();
  ExpectSameMessage(ReadGolden("partition_config_two_segments.textproto"), *config);
}

TEST(PartitionConfigTest, ReconfigurableSegmentAddsItsAttribute) {
  Partition partition = SingleSegment();
  // Set on the segment, the flag is expected in two places: as a field of the whole configuration
  // and as an attribute of the KXD entry.
  partition.QcuLinkSegments[0].Reconfigurable = true;
  partition.SyncType = fabric::ConfigTypeY2Compatible;
  Answers answers = AnswersFor(1);
  const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, partition);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(config->reconfigurable());
  // The sync type also comes out twice, as an enum value here and as text among the attributes,
  // and the two forms do not share a spelling.
  EXPECT_EQ(config->sync_type(), yorngrpc::ST_GS2_DEFAULT);
  const auto& attributes = config->kxd_configs(0).attributes();
  EXPECT_EQ(attributes.at("Fabric Reconfigurable"), "true");
  EXPECT_EQ(attributes.at("Sync Type"), "y2-compatible");
  // Pins the total as well, so an attribute added by accident fails the test even when the two
  // above are right.
  EXPECT_EQ(attributes.size(), 5u);
}

TEST(PartitionConfigTest, ValuesOutsideTheTablesReadAsUnknown) {
  Partition partition = SingleSegment();
  // An unknown sync type or platform does not end the build, unlike an unknown routing value,
  // which is refused in the table of cases below.
  partition.SyncType = static_cast<fabric::ConfigType>(9);
  partition.QcuLinkSegments[0].Platform = Platform::UNSUPPORTED;
  Answers answers = AnswersFor(1);
  const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, partition);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->sync_type(), yorngrpc::ST_UNDEFINED);
  EXPECT_EQ(config->kxd_configs(0).attributes().at("Sync Type"), "?");
  // 4294967295 is the largest unsigned 32-bit number; the version text carries it as it stands
  // instead of a placeholder.
  EXPECT_EQ(config->kxd_configs(0).attributes().at("QCU version"), "qcu4294967295");
}

TEST(PartitionConfigTest, FakeAgentWithoutNicGetsLoopbackAddress) {
  Answers answers = AnswersFor(1);
  answers.details[AgentID("a0")].info = InfoOf(0, yorngrpc::DM_FAKE);
  // The empty address is accepted only together with the fake mode set above; the same empty entry
  // for an agent in the default mode is refused as "rdma nic not configured".
  answers.rnics[AgentID("a0")] = "";
  const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, SingleSegment());
  ASSERT_TRUE(config) << config.error().message();
  for (const yorngrpc::QcuofDevice& device : config->kxd_configs(0).devices()) EXPECT_EQ(device.ip(), "127.0.0.1");
  // The build writes the loopback address back into the caller's table, so the table differs after
  // the call.
  EXPECT_EQ(answers.rnics.at(AgentID("a0")), "127.0.0.1");
}

TEST(PartitionConfigTest, NoKxdGivesNoEntry) {
  Partition partition = SingleSegment();
  // Only the partition's own count is zero here. The segment keeps its count, because a segment
  // with zero KXDs is refused.
  partition.NumKxds = 0;
  Answers answers = AnswersFor(1);
  const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, partition);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->kxd_configs_size(), 0);
}

// Each case changes the answers or the partition of a valid build.
struct Refusal {
  std::string name;
  // A plain function pointer is enough because the lambdas in the table capture nothing; what they
  // change arrives through the two references.
  void (*change)(Answers& answers, Partition& partition);
  std::string message;
};

// The cases start from TwoSegments with four answering agents, so there are 16 QCUs, four to a
// KXD. Raising the partition to 5 KXDs asks for 5 times 4, or 20 QCUs, and is refused; 9 KXDs
// exceed the 8 QCUs of one segment.
const Refusal kRefusals[] = {
    {"no segments", [](Answers&, Partition& p) { p.QcuLinkSegments.clear(); },
     "invalid number of qculinksegments for the partition: 0"},
    {"no nic outside fake mode", [](Answers& a, Partition&) { a.rnics[AgentID("a1")] = ""; },
     "rdma nic not configured: a1"},
    {"no nic and no details", [](Answers& a, Partition&) {
       // With both the address and the details gone, the missing details are reported, which pins
       // that they are looked at before the empty address is judged.
       a.rnics[AgentID("a1")] = "";
       a.details.erase(AgentID("a1"));
     },
     "no info for agent: a1"},
    {"details without reply", [](Answers& a, Partition&) { a.details[AgentID("a2")].info = nullptr; },
     "no info for agent: a2"},
    {"no details", [](Answers& a, Partition&) { a.details.erase(AgentID("a3")); }, "no info for agent: a3"},
    {"no address entry", [](Answers& a, Partition&) { a.rnics.erase(AgentID("a0")); }, "no rnic entry for agent: a0"},
    {"qcu missing from the reply", [](Answers& a, Partition&) {
       auto info = InfoOf(1);
       // Drops hardware id 3, the last of 0 to 3, while the partition still names it.
       info->mutable_qcus()->RemoveLast();
       a.details[AgentID("a1")].info = info;
     },
     "unknown qcu: 3"},
    {"qcu id attribute not a number", [](Answers& a, Partition&) {
       auto info = InfoOf(0);
       info->mutable_qcus(2)->set_qcu_id_attr("two");
       a.details[AgentID("a0")].info = info;
     },
     "parsing \"two\": invalid syntax"},
    {"segments of different sizes", [](Answers&, Partition& p) { p.QcuLinkSegments[1].Qcus.pop_back(); },
     "qculink segment 1 has 7 qcus, qculink segment 0 has 8"},
    {"no kxd per segment", [](Answers&, Partition& p) { p.QcuLinkSegments[0].NumKxds = 0; },
     "a qculink segment of 8 qcus cannot hold 0 kxds"},
    {"more kxds than qcus per segment", [](Answers&, Partition& p) { p.QcuLinkSegments[0].NumKxds = 9; },
     "a qculink segment of 8 qcus cannot hold 9 kxds"},
    {"more kxds than the qcus hold", [](Answers&, Partition& p) { p.NumKxds = 5; },
     "5 kxds of 4 qcus do not fit into the 16 qcus of the partition"},
    {"unknown routing", [](Answers&, Partition& p) {
       // A value outside the enum has no name of its own, so the message shows "?" for it.
       p.QcuLinkSegments[0].Routing = static_cast<fabric::QcuLinkDomainRouting>(7);
     },
     "unknown qculink routing type: ?"},
    {"unknown gateway routing", [](Answers&, Partition& p) {
       p.GatewayRouting = static_cast<fabric::GatewayRouting>(7);
     },
     "unknown gateway routing type: ?"},
};

TEST(PartitionConfigTest, RefusalsNameTheirCause) {
  for (const Refusal& refusal : kRefusals) {
    // Built anew for each case, so that one case's change cannot leak into the next.
    Answers answers = AnswersFor(4);
    Partition partition = TwoSegments();
    refusal.change(answers, partition);
    const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, partition);
    // ASSERT leaves the test at the first case that builds after all, since there would be no
    // error to read on the next line; the name tells which case it was.
    ASSERT_FALSE(config) << refusal.name;
    EXPECT_EQ(config.error().message(), refusal.message) << refusal.name;
  }
}

TEST(PartitionConfigTest, AsksTheAgentsAndPassesTheirErrorsOn) {
  MockYorn yorn;
  const Partition partition = SingleSegment();
  Answers answers = AnswersFor(1);
  // The answers are used up in order over three calls: both queries succeed, then the addresses
  // fail, then the details fail. The address query has only two answers, so a third call to it
  // would fail the test: after failed details the addresses must not be asked for.
  EXPECT_CALL(yorn, GetPartitionAgentDetail)
      .WillOnce(Return(Result<AgentDetailTable>(answers.details)))
      .WillOnce(Return(Result<AgentDetailTable>(answers.details)))
      .WillOnce(Return(Result<AgentDetailTable>(std::unexpected(Error("details failed")))));
  EXPECT_CALL(yorn, GetPartitionRnics)
      .WillOnce(Return(Result<RnicAddresses>(answers.rnics)))
      .WillOnce(Return(Result<RnicAddresses>(std::unexpected(Error("rnics failed")))));

  const Result<yorngrpc::PartitionConfig> config = GetPartitionConfig(Context::Background(), yorn, partition);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->kxd_configs(0).devices_size(), 4);
  EXPECT_EQ(GetPartitionConfig(Context::Background(), yorn, partition).error().message(), "rnics failed");
  EXPECT_EQ(GetPartitionConfig(Context::Background(), yorn, partition).error().message(), "details failed");
}

}  // namespace
}  // namespace qavo
