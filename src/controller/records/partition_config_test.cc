/*
 * Checks the transformation directly on prepared agent answers, and the started and synchronous
 * forms through a mocked fabric core. Two valid partitions serve as the base: they are compared
 * with golden files, and most other tests change one thing in them or in the answers. The started
 * form is driven by holding both completions and answering them by hand in either order, which
 * makes the cancellation and the choice of error observable without threads. Wherever a form's
 * success is checked, the expected value is what the direct transformation gives for the same
 * answers.
 */
#include "controller/records/partition_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/util/message_differencer.h>

#include "common.pb.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "testing/model/fabric_testing.h"
#include "testing/model/partition_agents_testing.h"
#include "testing/model/proto_testing.h"
#include "testing/process/file_testing.h"

namespace qavo {
namespace {

using fabric::GatewayRouting;
using fabric::Partition;
using fabric_testing::ExpectSameMessage;
using fabric_testing::PartitionOf;
using fabric_testing::SegmentOf;
using testing::Return;

using test::AgentInfoOf;
using test::PartitionAgentAnswers;
using test::PartitionAgentAnswersFor;
using test::TestData;

// One segment of four QCUs on one machine with one KXD.
Partition SingleSegment() {
  Partition partition = PartitionOf({SegmentOf({"a0"})});
  partition.qcuof_server_version = "qcuof-3.2";
  return partition;
}

// Two segments of eight QCUs (a0, a1 and a2, a3), two KXDs each, switched.
Partition TwoSegments() {
  std::vector<fabric::QcuLinkSegment> segments = {SegmentOf({"a0", "a1"}), SegmentOf({"a2", "a3"})};
  // The segment's KXD count sets the QCUs per KXD, here 8 / 2 = 4, while the partition's count
  // below sets the number of entries. The two must agree: 2 segments of 2 KXDs make 4, and 4 times
  // 4 fills the 16 QCUs exactly.
  for (fabric::QcuLinkSegment& segment : segments) {
    segment.num_kxds = 2;
    segment.num_replicas = 2;
  }
  Partition partition = PartitionOf(std::move(segments), GatewayRouting::SWRING);
  partition.num_kxds = 4;
  partition.num_replicas = 4;
  partition.qcuof_server_version = "qcuof-3.2";
  return partition;
}

TEST(PartitionConfigTest, SingleSegmentMatchesGolden) {
  // Not const, because NewPartitionConfig takes the addresses by mutable reference.
  PartitionAgentAnswers answers = PartitionAgentAnswersFor(1);
  const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, SingleSegment());
  ASSERT_TRUE(config) << config.error().message();
  ExpectSameMessage(TestData("partition_config_single_segment.textproto"), *config);
}

// Takes the path with several KXDs: four entries of four devices, where the third and fourth fall
// into segment 1 and each entry carries the attributes that place it.
TEST(PartitionConfigTest, TwoSegmentsMatchGolden) {
  PartitionAgentAnswers answers = PartitionAgentAnswersFor(4);
  const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, TwoSegments());
  ASSERT_TRUE(config) << config.error().message();
  ExpectSameMessage(TestData("partition_config_two_segments.textproto"), *config);
}

TEST(PartitionConfigTest, ReconfigurableSegmentAddsItsAttribute) {
  Partition partition = SingleSegment();
  partition.qcu_link_segments[0].reconfigurable = true;
  partition.sync_type = fabric::ConfigTypeY2Compatible;
  PartitionAgentAnswers answers = PartitionAgentAnswersFor(1);
  const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, partition);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_TRUE(config->reconfigurable());
  EXPECT_EQ(config->sync_type(), yorngrpc::ST_GS2_DEFAULT);
  const auto& attributes = config->kxd_configs(0).attributes();
  EXPECT_EQ(attributes.at("Fabric Reconfigurable"), "true");
  EXPECT_EQ(attributes.at("Sync Type"), "y2-compatible");
  // Four unconditional attributes plus the reconfigurable one; a single KXD adds none of the
  // placing keys.
  EXPECT_EQ(attributes.size(), 5u);
}

// An unknown sync type or platform still builds and shows up as a placeholder value, in contrast
// to the unknown routings in kRefusals, which are errors.
TEST(PartitionConfigTest, ValuesOutsideTheTablesReadAsUnknown) {
  Partition partition = SingleSegment();
  partition.sync_type = static_cast<fabric::ConfigType>(9);
  partition.qcu_link_segments[0].platform = Platform::UNSUPPORTED;
  PartitionAgentAnswers answers = PartitionAgentAnswersFor(1);
  const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, partition);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->sync_type(), yorngrpc::ST_UNDEFINED);
  EXPECT_EQ(config->kxd_configs(0).attributes().at("Sync Type"), "?");
  // The number is 2^32 - 1, the 0xFFFFFFFF that QcuVersion returns by default.
  EXPECT_EQ(config->kxd_configs(0).attributes().at("QCU version"), "qcu4294967295");
}

TEST(PartitionConfigTest, FakeAgentWithoutNicGetsLoopbackAddress) {
  PartitionAgentAnswers answers = PartitionAgentAnswersFor(1);
  // Both changes are needed: the loopback address is given only for an empty address, and only to
  // an agent in fake mode. An empty address alone is the refusal "rdma nic not configured".
  answers.details[AgentID("a0")].info = AgentInfoOf(0, yorngrpc::DM_FAKE);
  answers.rnics[AgentID("a0")] = "";
  const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, SingleSegment());
  ASSERT_TRUE(config) << config.error().message();
  for (const yorngrpc::QcuofDevice& device : config->kxd_configs(0).devices()) EXPECT_EQ(device.ip(), "127.0.0.1");
  // The address is also written back into the caller's table, not only into the devices.
  EXPECT_EQ(answers.rnics.at(AgentID("a0")), "127.0.0.1");
}

TEST(PartitionConfigTest, NoKxdGivesNoEntry) {
  Partition partition = SingleSegment();
  // Only the partition's count is zero; the segment keeps its one KXD. The layout check therefore
  // passes, as 0 times 4 QCUs fit into 4, and the loop over the KXDs has nothing to do.
  partition.num_kxds = 0;
  PartitionAgentAnswers answers = PartitionAgentAnswersFor(1);
  const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, partition);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->kxd_configs_size(), 0);
}

// Each case changes the answers or the partition of a valid build.
struct Refusal {
  std::string name;
  // A plain function pointer, so a case's lambda cannot capture anything and must work on its two
  // arguments alone.
  void (*change)(PartitionAgentAnswers& answers, Partition& partition);
  std::string message;
};

// Each case starts from TwoSegments and four agents, a0 to a3, which explains the numbers in the
// messages: 8 QCUs per segment, 4 per KXD, 16 in all. Messages are compared in full, so rewording
// an error in NewPartitionConfig means changing its case here.
const Refusal kRefusals[] = {
    {"no segments", [](PartitionAgentAnswers&, Partition& p) { p.qcu_link_segments.clear(); },
     "invalid number of qculinksegments for the partition: 0"},
    {"no nic outside fake mode", [](PartitionAgentAnswers& a, Partition&) { a.rnics[AgentID("a1")] = ""; },
     "rdma nic not configured: a1"},
    {"no nic and no details",
     [](PartitionAgentAnswers& a, Partition&) {
       // The empty address makes FillMissingAddresses look for the agent's details, so the missing
       // entry is found there, before any device is built.
       a.rnics[AgentID("a1")] = "";
       a.details.erase(AgentID("a1"));
     },
     "no info for agent: a1"},
    {"details without reply", [](PartitionAgentAnswers& a, Partition&) { a.details[AgentID("a2")].info = nullptr; },
     "no info for agent: a2"},
    {"no details", [](PartitionAgentAnswers& a, Partition&) { a.details.erase(AgentID("a3")); },
     "no info for agent: a3"},
    {"no address entry", [](PartitionAgentAnswers& a, Partition&) { a.rnics.erase(AgentID("a0")); },
     "no rnic entry for agent: a0"},
    {"qcu missing from the reply",
     [](PartitionAgentAnswers& a, Partition&) {
       // Drops the last QCU from the agent's reply while the partition still lists it, so the
       // lookup by hardware id 3 fails.
       auto info = AgentInfoOf(1);
       info->mutable_qcus()->RemoveLast();
       a.details[AgentID("a1")].info = info;
     },
     "unknown qcu: 3"},
    {"qcu id attribute not a number",
     [](PartitionAgentAnswers& a, Partition&) {
       // Only the QCU's id attribute is spoiled, so the QCU itself is still found and the parse
       // error comes through unchanged.
       auto info = AgentInfoOf(0);
       info->mutable_qcus(2)->set_qcu_id_attr("two");
       a.details[AgentID("a0")].info = info;
     },
     "parsing \"two\": invalid syntax"},
    {"segments of different sizes",
     [](PartitionAgentAnswers&, Partition& p) { p.qcu_link_segments[1].qcus.pop_back(); },
     "qculink segment 1 has 7 qcus, qculink segment 0 has 8"},
    {"no kxd per segment", [](PartitionAgentAnswers&, Partition& p) { p.qcu_link_segments[0].num_kxds = 0; },
     "a qculink segment of 8 qcus cannot hold 0 kxds"},
    {"more kxds than qcus per segment",
     [](PartitionAgentAnswers&, Partition& p) { p.qcu_link_segments[0].num_kxds = 9; },
     "a qculink segment of 8 qcus cannot hold 9 kxds"},
    {"more kxds than the qcus hold", [](PartitionAgentAnswers&, Partition& p) { p.num_kxds = 5; },
     "5 kxds of 4 qcus do not fit into the 16 qcus of the partition"},
    {"unknown routing",
     [](PartitionAgentAnswers&, Partition& p) {
       // The expected message is the one of the routing conversion, which shows that it runs
       // before the attributes are generated; otherwise the text would be "could not generate
       // attributes".
       p.qcu_link_segments[0].routing = static_cast<fabric::QcuLinkDomainRouting>(7);
     },
     "unknown qculink routing type: ?"},
    {"unknown gateway routing",
     [](PartitionAgentAnswers&, Partition& p) { p.gateway_routing = static_cast<fabric::GatewayRouting>(7); },
     "unknown gateway routing type: ?"},
};

TEST(PartitionConfigTest, RefusalsNameTheirCause) {
  for (const Refusal& refusal : kRefusals) {
    // Built anew for each case, as the change edits both in place and would otherwise carry over
    // into the next one.
    PartitionAgentAnswers answers = PartitionAgentAnswersFor(4);
    Partition partition = TwoSegments();
    refusal.change(answers, partition);
    const Result<yorngrpc::PartitionConfig> config = NewPartitionConfig(answers.details, answers.rnics, partition);
    ASSERT_FALSE(config) << refusal.name;
    EXPECT_EQ(config.error().message(), refusal.message) << refusal.name;
  }
}

// The two questions of a started configuration, held until a test answers
// them.
struct HeldQuestions {
  // Kept so that a test can see whether a question was cancelled while it was still open.
  std::optional<Context> details_ctx;
  std::optional<Context> rnics_ctx;
  Completion<AgentDetailTable> details;
  Completion<RnicAddresses> rnics;

  // The mock's actions store a pointer to this object, so it must stay in place for as long as the
  // mock can be asked.
  void HoldFrom(MockYorn& yorn) {
    ON_CALL(yorn, StartGetPartitionAgentDetail)
        .WillByDefault([this](const Context& ctx, const Partition&, Completion<AgentDetailTable> done) {
          details_ctx = ctx;
          details = std::move(done);
        });
    ON_CALL(yorn, StartGetPartitionRnics)
        .WillByDefault([this](const Context& ctx, const Partition&, Completion<RnicAddresses> done) {
          rnics_ctx = ctx;
          rnics = std::move(done);
        });
  }
};

// Both questions go out before either is answered; the configuration is
// built when the second answer arrives, and is the one the answers give.
// A failure is the outcome unchanged, the first in time when both fail, and
// it cancels the question still open.
TEST(PartitionConfigTest, StartedFormAsksBothAtOnceAndKeepsTheFirstFailure) {
  struct Case {
    std::string name;
    bool details_fail;
    bool rnics_fail;
    // Selects which question is answered first; the other follows in every case, even after a
    // failure.
    bool rnics_first;
    std::string error;  // empty: the configuration is built
  };
  const std::vector<Case> cases = {
      {"both answer, details first", false, false, false, ""},
      {"both answer, addresses first", false, false, true, ""},
      {"details fail", true, false, false, "details failed"},
      {"addresses fail after the details", false, true, false, "rnics failed"},
      {"addresses fail first", false, true, true, "rnics failed"},
      {"both fail, details first", true, true, false, "details failed"},
      {"both fail, addresses first", true, true, true, "rnics failed"},
  };
  const Partition partition = SingleSegment();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::NiceMock<MockYorn> yorn;
    HeldQuestions held;
    held.HoldFrom(yorn);
    std::optional<Result<yorngrpc::PartitionConfig>> outcome;
    StartGetPartitionConfig(Context::Background(), yorn, partition,
                            [&outcome](Result<yorngrpc::PartitionConfig> config) { outcome = std::move(config); });
    // Both completions are present although neither has been called, so the second question does
    // not wait for the first answer.
    ASSERT_TRUE(held.details && held.rnics);
    EXPECT_FALSE(outcome.has_value());

    PartitionAgentAnswers answers = PartitionAgentAnswersFor(1);
    const auto answer_details = [&] {
      // A copy of the answers is handed over, so the originals stay unchanged for the comparison
      // at the end.
      held.details(c.details_fail ? Result<AgentDetailTable>(Fail(Error("details failed"))) : answers.details);
    };
    const auto answer_rnics = [&] {
      held.rnics(c.rnics_fail ? Result<RnicAddresses>(Fail(Error("rnics failed"))) : answers.rnics);
    };
    const bool first_fails = c.rnics_first ? c.rnics_fail : c.details_fail;
    c.rnics_first ? answer_rnics() : answer_details();
    // There is no outcome after one answer, even a failed one: the countdown stands at one, and
    // the result is delivered only when the other question has ended too.
    EXPECT_FALSE(outcome.has_value());
    const Context& still_open = c.rnics_first ? *held.details_ctx : *held.rnics_ctx;
    // Checks both directions: a failed first answer cancels the open question, and a successful
    // one must leave it running.
    EXPECT_EQ(still_open.Done(), first_fails);
    // The second answer arrives even if its question was cancelled. When both fail, its error must
    // not replace the first, so "both fail, addresses first" ends with "rnics failed".
    c.rnics_first ? answer_details() : answer_rnics();

    ASSERT_TRUE(outcome.has_value());
    if (!c.error.empty()) {
      ASSERT_FALSE(*outcome);
      EXPECT_EQ(outcome->error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(*outcome) << outcome->error().message();
    // Building from the same answers gives the expected message, so this test checks only the
    // asynchronous path and leaves the content to the golden tests.
    const Result<yorngrpc::PartitionConfig> built = NewPartitionConfig(answers.details, answers.rnics, partition);
    ASSERT_TRUE(built);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(**outcome, *built));
  }
}

// The synchronous form answers what the started one does, over a fabric
// core that answers only in the synchronous form.
TEST(PartitionConfigTest, SynchronousFormWaitsForTheStartedOne) {
  testing::NiceMock<MockYorn> yorn;
  const Partition partition = SingleSegment();
  PartitionAgentAnswers answers = PartitionAgentAnswersFor(1);
  // Only the synchronous methods are given answers, while StartGetPartitionConfig calls the
  // started ones, so the test relies on the mock passing those on.
  ON_CALL(yorn, GetPartitionAgentDetail).WillByDefault(Return(Result<AgentDetailTable>(answers.details)));
  // Allows exactly two calls, answered in this order: the first GetPartitionConfig below succeeds
  // and the second fails. A further call before them would shift the answers.
  EXPECT_CALL(yorn, GetPartitionRnics)
      .WillOnce(Return(Result<RnicAddresses>(answers.rnics)))
      .WillOnce(Return(Result<RnicAddresses>(Fail(Error("rnics failed")))));

  const Result<yorngrpc::PartitionConfig> config = GetPartitionConfig(Context::Background(), yorn, partition);
  ASSERT_TRUE(config) << config.error().message();
  const Result<yorngrpc::PartitionConfig> built = NewPartitionConfig(answers.details, answers.rnics, partition);
  ASSERT_TRUE(built);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*config, *built));
  // The details succeed again here, so the error can only come from the address question, and it
  // arrives unchanged.
  EXPECT_EQ(GetPartitionConfig(Context::Background(), yorn, partition).error().message(), "rnics failed");
}

}  // namespace
}  // namespace qavo
