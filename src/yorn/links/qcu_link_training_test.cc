// The QCU-link training against the simulated fleet, with millisecond
// timings: two machines, one DNC segment of their eight QCUs configured and
// started as the configure step leaves them, one end of one link faulted.
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fabric/requests/qcu_base_config.h"
#include "metrics/http_exporter.h"
#include "testing/fleet/fleet_core_testing.h"
#include "testing/mocks/mock_agent_testing.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/model/fabric_testing.h"
#include "testing/process/env_var_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn-sim/control/overrides.h"
#include "yorn/links/qcu_link_operations.h"
#include "yorn/links/qcu_link_training.h"
#include "yorn/yorn_metrics.h"

namespace qavo {
namespace {

using namespace std::chrono_literals;
using test::Machine;

constexpr std::string_view kFailed = "failed to train QCU links";

FabricCoreTimings ShortTimings(int attempts) {
  FabricCoreTimings timings;
  timings.qcu_link_training = {
      .pre_wait = 5ms, .max_training_wait = 60ms, .status_check_interval = 10ms, .max_attempts = attempts};
  return timings;
}

class QcuLinkTrainingTest : public test::FleetCoreTest {
 protected:
  void Start(int attempts, metrics::ExporterPtr exporter = nullptr) {
    StartFleet(2, ShortTimings(attempts), std::move(exporter));
    segment_ = PartitionOf({{Machine(0), 0},
                            {Machine(0), 1},
                            {Machine(0), 2},
                            {Machine(0), 3},
                            {Machine(1), 0},
                            {Machine(1), 1},
                            {Machine(1), 2},
                            {Machine(1), 3}})
                   .qcu_link_segments.front();
    segment_.platform = Platform::QCUMP2;
    links_ = segment_.ListQcuLinkConnections();
  }

  // Faults the X end of the segment's first link (d0-m0 QCU 0, 2A).
  void FaultFirstLink(yornsim::LinkFault fault) {
    ASSERT_TRUE(yornsim::SetQcuLinkFault(fleet_->model(), Machine(0), 0, "2A", fault).has_value());
  }

  // Attaches and configures every QCU of the segment as the configure step
  // does and starts their training; returns what each agent was sent.
  fabric::AgentQcuConfigureRequests ConfigureAndStartTraining() {
    fabric_testing::FixedLinkTuning tuning;
    auto configs = fabric::MakeDncBaseConfig(Platform::QCUMP2, static_cast<std::uint32_t>(segment_.qcus.size()),
                                             segment_.GetAgentDetails(), tuning);
    EXPECT_TRUE(configs.has_value());
    fabric::AgentQcuConfigureRequests requests;
    for (std::uint32_t p = 0; p < segment_.qcus.size(); ++p) {
      yorngrpc::QcuConfig config = configs->at(p);
      config.set_qcu_hw_id(static_cast<std::uint32_t>(segment_.qcus[p].Qcu()));
      *requests[segment_.qcus[p].AgentID()].add_qcus() = std::move(config);
    }
    const Context ctx = Context::Background();
    for (const auto& [agent_id, hw_ids] : segment_.GetQcusByAgent()) {
      AgentPtr agent = core_->GetAgentByID(agent_id).value();
      EXPECT_TRUE(core_->AttachQcus(ctx, agent_id, hw_ids).has_value());
      EXPECT_TRUE(agent->QcuConfigure(ctx, requests.at(agent_id)).has_value());
      EXPECT_TRUE(agent->QcuTraining(ctx, hw_ids).has_value());
    }
    return requests;
  }

  Result<void> Train(const Context& ctx = Context::Background()) {
    return core_->EnableQcuLinkConnections(ctx, links_, ConfigureAndStartTraining());
  }

  std::size_t ReceivedByBoth(const std::string& method) const {
    return Received(Machine(0), method) + Received(Machine(1), method);
  }

  void ExpectGaveUp(int attempts) {
    EXPECT_EQ(log_.Events("link_training_failed").size(), static_cast<std::size_t>(attempts - 1));
    const auto gave_up = log_.Events("max_link_training_retries_reached");
    ASSERT_EQ(gave_up.size(), 1u);
    EXPECT_EQ(gave_up[0]["detail"]["max_retries"], std::to_string(attempts));
    const auto links = log_.Events("giving_up_training_link");
    ASSERT_EQ(links.size(), links_.size());
    EXPECT_EQ(links[0]["detail"]["link"], "d0-m0:0:2A -- 3A:1:d0-m0");
  }

  test::TestEnvVar debug_{"DEBUG", "1"};
  fabric::QcuLinkSegment segment_;
  std::vector<fabric::QcuLinkConnection> links_;
};

TEST_F(QcuLinkTrainingTest, LinksTrainedAtOnceAreFinalisedOnceAndNeverRetrained) {
  Start(15);
  ASSERT_EQ(links_.size(), 36u);
  ASSERT_TRUE(Train().has_value());
  EXPECT_EQ(ReceivedByBoth("QcuService/LinkTrainingFinalise"), 2 * links_.size());
  EXPECT_EQ(ReceivedByBoth("QcuService/LinkConfigure"), 0u);
  EXPECT_EQ(ReceivedByBoth("QcuService/LinkTrainingInitialise"), 0u);
  const auto trained = log_.Events("all_links_trained");
  ASSERT_EQ(trained.size(), 1u);
  EXPECT_EQ(trained[0]["detail"]["retry_counter"], "0");
}

TEST_F(QcuLinkTrainingTest, ALinkReadyInOtherStatesThanTrainingIsDroppedAsDone) {
  Start(15);
  const fabric::AgentQcuConfigureRequests requests = ConfigureAndStartTraining();
  // One end of the first link finalised already: ready, the other end
  // still training.
  const fabric::QcuLinkEndConfig x = fabric::GetQcuLinkConfig(links_[0].x, requests).value();
  ASSERT_TRUE(qculink::FinaliseTraining(Context::Background(), *core_, links_[0].x, x.routing_id).has_value());
  ASSERT_TRUE(core_->EnableQcuLinkConnections(Context::Background(), links_, requests).has_value());
  // Every other link's ends once, this link's X end only by hand.
  EXPECT_EQ(ReceivedByBoth("QcuService/LinkTrainingFinalise"), 2 * links_.size() - 1);
  EXPECT_EQ(ReceivedByBoth("QcuService/LinkConfigure"), 0u);
}

TEST_F(QcuLinkTrainingTest, AnEmptyListSucceedsAtTheFirstPoll) {
  Start(15);
  ASSERT_TRUE(core_->EnableQcuLinkConnections(Context::Background(), {}, {}).has_value());
  EXPECT_EQ(log_.Events("all_links_trained").size(), 1u);
  EXPECT_EQ(ReceivedByBoth("QcuService/GetQCUStatus"), 0u);
}

struct AcceptedSpeedCase {
  std::string name;
  yornsim::LinkFault fault;
  std::optional<std::string> accepted_speed;
  bool trains;
};

class AcceptedSpeedTest : public QcuLinkTrainingTest, public testing::WithParamInterface<AcceptedSpeedCase> {};

TEST_P(AcceptedSpeedTest, ASlowOrNarrowLinkIsReadyOnlyWhenTheAcceptedSpeedAllowsIt) {
  const AcceptedSpeedCase& c = GetParam();
  test::TestEnvVar speed("OVERRIDE_ACCEPTED_LINK_SPEED_DEBUG", c.accepted_speed);
  Start(2);
  FaultFirstLink(c.fault);
  const Result<void> trained = Train();
  if (c.trains) {
    EXPECT_TRUE(trained.has_value()) << trained.error().message();
    EXPECT_EQ(ReceivedByBoth("QcuService/LinkConfigure"), 0u);
    return;
  }
  ASSERT_FALSE(trained.has_value());
  EXPECT_EQ(trained.error().message(), kFailed);
  // Only the slow link is configured again and restarted, once per attempt,
  // at both of its ends (both on d0-m0).
  EXPECT_EQ(Received(Machine(0), "QcuService/LinkConfigure"), 4u);
  EXPECT_EQ(Received(Machine(0), "QcuService/LinkTrainingInitialise"), 4u);
  EXPECT_EQ(Received(Machine(1), "QcuService/LinkConfigure"), 0u);
  ExpectGaveUp(2);
}

INSTANTIATE_TEST_SUITE_P(
    Links, AcceptedSpeedTest,
    testing::Values(
        AcceptedSpeedCase{
            "Gen3LinkGen4Required", {.behaviour = yornsim::LinkBehaviour::kDegraded}, std::nullopt, false},
        AcceptedSpeedCase{"Gen3LinkGen3Accepted", {.behaviour = yornsim::LinkBehaviour::kDegraded}, "Gen3", true},
        AcceptedSpeedCase{"Gen3LinkGen1Accepted", {.behaviour = yornsim::LinkBehaviour::kDegraded}, "gen1", true},
        AcceptedSpeedCase{
            "FourLanesGen3Accepted", {.behaviour = yornsim::LinkBehaviour::kFewerLanes, .lanes = 4}, "gen3", false}),
    [](const testing::TestParamInfo<AcceptedSpeedCase>& param_info) { return param_info.param.name; });

TEST_F(QcuLinkTrainingTest, ALinkThatFailsItsFirstStartsTrainsOnALaterAttempt) {
  Start(15);
  FaultFirstLink({.behaviour = yornsim::LinkBehaviour::kFailsFirstAttempts, .attempts = 3});
  ASSERT_TRUE(Train().has_value());
  // The QCU's own training start was the first failed start; each attempt
  // restarts the link once more, the third restart trains it.
  EXPECT_EQ(Received(Machine(0), "QcuService/LinkTrainingInitialise"), 2u * 3u);
  const auto trained = log_.Events("all_links_trained");
  ASSERT_EQ(trained.size(), 1u);
  EXPECT_EQ(trained[0]["detail"]["retry_counter"], "2");
  EXPECT_EQ(log_.Events("link_training_failed").size(), 2u);
}

TEST_F(QcuLinkTrainingTest, ALinkThatNeverTrainsIsRetrainedAndCountedAtEveryAttemptThenGivenUp) {
  auto exporter = std::make_shared<metrics::HttpExporter>("127.0.0.1:0", "/metrics", log_.logger());
  Start(15, exporter);
  core_->InitMetrics();
  FaultFirstLink({.behaviour = yornsim::LinkBehaviour::kNeverTrains});
  const Result<void> trained = Train();
  ASSERT_FALSE(trained.has_value());
  EXPECT_EQ(trained.error().message(), kFailed);
  ExpectGaveUp(15);
  const auto retried = log_.Events("link_training_failed");
  EXPECT_EQ(retried.front()["detail"][" retrying"], "1");
  EXPECT_EQ(retried.back()["detail"][" retrying"], "14");
  EXPECT_EQ(retried.back()["detail"]["err"], "");
  const auto counter = ProcessYornMetrics().qcu_link_training_retry_count;
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(counter->WithLabelValues({"d0-m0:0:2A - d0-m0:1:3A"}).Value(), 15.0);
  EXPECT_EQ(Received(Machine(0), "QcuService/LinkConfigure"), 2u * 15u);
}

TEST_F(QcuLinkTrainingTest, ACancelledTrainingEndsAtOnceWithTheGivingUpEventsAndError) {
  StartFleet(2);  // the specified waits: 25 s per attempt, 15 attempts
  segment_ = PartitionOf({{Machine(0), 0}, {Machine(0), 1}}).qcu_link_segments.front();
  segment_.platform = Platform::QCUMP2;
  links_ = segment_.ListQcuLinkConnections();
  FaultFirstLink({.behaviour = yornsim::LinkBehaviour::kNeverTrains});
  const fabric::AgentQcuConfigureRequests requests = ConfigureAndStartTraining();

  const Context ctx = Context::Background().WithCancel();
  std::jthread canceller([&ctx] {
    std::this_thread::sleep_for(1500ms);  // into the first attempt's wait
    ctx.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const Result<void> trained = core_->EnableQcuLinkConnections(ctx, links_, requests);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(trained.has_value());
  EXPECT_EQ(trained.error().message(), kFailed);
  ExpectGaveUp(15);
  // Uncancelled, the run would wait 15 times 27 s; cancelled 1.5 s in, it
  // ends within moments.
  EXPECT_LT(took, 10s);
}

// The started run returns once its first snapshot is out: a machine that
// holds its status query keeps only the run's completion waiting, and
// cancelling ends the run with the giving-up events and error.
TEST_F(QcuLinkTrainingTest, AStartedTrainingReturnsBeforeItsAgentsAnswerAndEndsWithTheCancellation) {
  Start(15);
  const fabric::AgentQcuConfigureRequests requests = ConfigureAndStartTraining();
  SetFault(Machine(1), "QcuService/GetQCUStatus", grpc::OK, {}, /*hang=*/true);
  const Context ctx = Context::Background().WithCancel();
  std::mutex mu;
  std::optional<Result<void>> trained;  // guarded by mu
  core_->StartEnableQcuLinkConnections(ctx, links_, requests, [&](Result<void> outcome) {
    std::lock_guard lock(mu);
    trained.emplace(std::move(outcome));
  });
  ASSERT_TRUE(test::WaitUntil([&] { return Received(Machine(1), "QcuService/GetQCUStatus") > 0; }, 30s));
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(trained.has_value());
  }

  ctx.Cancel();
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        std::lock_guard lock(mu);
        return trained.has_value();
      },
      30s));
  ASSERT_FALSE(*trained);
  EXPECT_EQ(trained->error().message(), kFailed);
  ExpectGaveUp(15);
  EXPECT_EQ(ReceivedByBoth("QcuService/LinkTrainingFinalise"), 0u);
}

// The trainer against machines that answer on the calling thread, so that
// every round of a run ends before it has started: one link from QCU 0 of
// m0 to QCU 0 of m1, not ready until the poll after `trains_after_`.
class InlineTrainingTest : public testing::Test {
 protected:
  InlineTrainingTest() {
    ON_CALL(yorn_, GetAgentByID).WillByDefault([this](const AgentID&) -> Result<AgentPtr> { return agent_; });
    ON_CALL(yorn_, GetQcuPortLinkStatuses)
        .WillByDefault([this](const Context&, const std::vector<fabric::QcuLinkConnection>& links) {
          const char here = 0;
          depths_.push_back(reinterpret_cast<std::uintptr_t>(&here));
          PortLinkStatusResult snapshot;
          if (static_cast<int>(depths_.size()) <= trains_after_) return snapshot;
          for (const fabric::QcuLinkConnection& link : links) {
            snapshot.statuses.emplace(link.x.Hash(), Training());
            snapshot.statuses.emplace(link.y.Hash(), Training());
          }
          return snapshot;
        });
    for (const std::string machine : {"m0", "m1"}) {
      yorngrpc::QcuConfig* qcu = requests_[AgentID(machine)].add_qcus();
      qcu->set_qcu_hw_id(0);
      qcu->add_links()->set_id(machine == "m0" ? "2A" : "3A");
    }
  }

  static fabric::QcuLinkPort End(const std::string& machine, const std::string& link_id) {
    return {AgentDetails::New(AgentID(machine), Platform::QCUMP2, {}, "").details, 0, link_id};
  }

  static yorngrpc::QCUStatus::QCULinkStatus Training() {
    yorngrpc::QCUStatus::QCULinkStatus status;
    status.set_lanes(8);
    status.set_speed(yorngrpc::QCUStatus::LINK_SPEED_GEN4);
    status.set_state(yorngrpc::QCUStatus::LINK_STATE_TRAINING);
    return status;
  }

  // How far apart, in bytes, the deepest and the shallowest snapshot ran.
  std::uintptr_t StackSpread() const {
    const auto [low, high] = std::ranges::minmax(depths_);
    return high - low;
  }

  test::RecordingLogger log_;
  testing::NiceMock<MockYorn> yorn_;
  std::shared_ptr<testing::NiceMock<test::MockAgent>> agent_ =
      std::make_shared<testing::NiceMock<test::MockAgent>>(AgentID("m0"));
  const std::vector<fabric::QcuLinkConnection> links_ = {{End("m0", "2A"), End("m1", "3A")}};
  fabric::AgentQcuConfigureRequests requests_;
  int trains_after_ = 0;
  std::vector<std::uintptr_t> depths_;  // one per snapshot
};

// Polls with no interval between them, answered at once, run thousands of
// rounds: each round starts from the frame of the one before, never from
// inside it.
TEST_F(InlineTrainingTest, PollsThatEndAtOnceRunWithoutGrowingTheStack) {
  const struct {
    const char* name;
    int trains_after;
    QcuLinkTrainingTimings timings;
    bool trains;
  } kCases[] = {
      {"a link that trains after thousands of polls",
       5000,
       {.pre_wait = 0s, .max_training_wait = 10min, .status_check_interval = 0s, .max_attempts = 1},
       true},
      {"a link that never trains",
       INT_MAX,
       {.pre_wait = 0s, .max_training_wait = 30ms, .status_check_interval = 0s, .max_attempts = 2},
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    trains_after_ = c.trains_after;
    depths_.clear();
    const QcuLinkTrainer trainer(yorn_, *log_.logger(), nullptr, c.timings);
    const Result<void> trained = trainer.EnableQcuLinkConnections(Context::Background(), links_, requests_);
    if (c.trains) {
      EXPECT_TRUE(trained.has_value()) << trained.error().message();
      EXPECT_EQ(depths_.size(), static_cast<std::size_t>(c.trains_after + 1));
    } else {
      ASSERT_FALSE(trained.has_value());
      EXPECT_EQ(trained.error().message(), kFailed);
    }
    // A run that recursed once per poll would spread over megabytes.
    EXPECT_LT(StackSpread(), 64u * 1024u);
  }
}

}  // namespace
}  // namespace qavo
