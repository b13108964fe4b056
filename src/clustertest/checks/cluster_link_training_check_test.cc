// The link training test of a cluster against the simulated fleet: healthy
// clusters, links that train slowly, on fewer lanes, never or only at one
// end, a failed attach, the clean-up in reverse order of arrangement and
// OVERRIDE_LINK_TUNING_DEBUG.
#include "clustertest/checks/cluster_link_training_check.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/error/status_error.h"
#include "fabric/cabling/expected_cabling.h"
#include "testing/fleet/link_test_fleet_testing.h"
#include "testing/process/env_var_testing.h"

namespace qavo::test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Runs the training test on a simulated fleet and reads the fleet's journal to see what was
// cleaned up and in which order. The fleet must be started before the helpers are used.
class LinkClusterTest : public LinkTestFleetTest {
 protected:
  Result<LinkTrainingTestResult> Run() {
    return TestLinkCluster(Context::Background(), *core_, Trainer(), *log_.logger(), Cluster());
  }

  std::size_t LinkCount() const {
    // Counted from the cluster's expected cabling, not from the test's result, so it can serve as
    // an independent total for passed plus failed.
    std::size_t links = 0;
    for (const auto& domain : fabric::ListQcuLinkDomainConnections(Cluster()))
      links += domain.qcu_link_connections.size();
    return links;
  }

  void SetQcuLinkFault(const std::string& machine, std::uint32_t hw_id, const std::string& link,
                       yornsim::LinkFault fault) {
    // A fatal assertion needs a void function and leaves only this helper, so callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE to stop the test itself.
    ASSERT_TRUE(yornsim::SetQcuLinkFault(fleet_->model(), machine, hw_id, link, fault).has_value());
  }

  // The QCU and link teardowns and detaches the fleet received, in order,
  // as "machine method".
  std::vector<std::string> CleanupCalls() const {
    // The journal covers the whole run, so the teardown that comes before the configure step is in
    // this list too, ahead of the real clean-up.
    std::vector<std::string> calls;
    for (const yornsim::JournalEntry& entry : fleet_->journal().Entries()) {
      if (entry.method == "QcuService/LinkTeardown" || entry.method == "QcuService/Teardown" ||
          entry.method == "QcuService/Detach") {
        calls.push_back(entry.machine + " " + entry.method);
      }
    }
    return calls;
  }

  // Every QCU of the machine reports `config_state` and is detached.
  void ExpectQcus(const std::string& machine, std::string_view config_state) {
    EXPECT_EQ(QcuStates(machine), Every(config_state, kDetached)) << machine;
  }
};

TEST_F(LinkClusterTest, EveryLinkOfAHealthyClusterPassesAndEverythingIsUndone) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 2));
  const Result<LinkTrainingTestResult> result = Run();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_THAT(result->failed, IsEmpty());
  EXPECT_THAT(result->passed, SizeIs(LinkCount()));
  EXPECT_GT(LinkCount(), 0u);
  for (const std::string machine : {"d0-m0", "d0-m1", "d1-m0", "d1-m1"}) ExpectQcus(machine, kUnconfigured);

  // Each link torn down, both ends, the last judged first; then the QCUs
  // torn down and detached, the machine attached last first.
  const std::vector<std::string> cleanup = CleanupCalls();
  // One link teardown reaches both ends, hence two calls per link. On top come 2 * 4 QCU
  // teardowns, since each of the 4 machines is torn down before the configure step and again at
  // the end, and 4 detaches.
  const std::size_t link_teardowns = 2 * LinkCount();
  ASSERT_THAT(cleanup, SizeIs(link_teardowns + 2u * 4 + 4));
  EXPECT_THAT(std::vector<std::string>(cleanup.begin(), cleanup.begin() + 4),
              ElementsAre("d0-m0 QcuService/Teardown", "d0-m1 QcuService/Teardown", "d1-m0 QcuService/Teardown",
                          "d1-m1 QcuService/Teardown"));
  // The first 4 calls are the opening teardown and the last 8 the closing teardowns and detaches,
  // so what lies between must be link teardowns alone.
  EXPECT_THAT(std::vector<std::string>(cleanup.begin() + 4, cleanup.end() - 8), Each(HasSubstr("LinkTeardown")));
  // Links are judged domain by domain and torn down in reverse, so the first one to go belongs to
  // the second domain.
  EXPECT_THAT(cleanup[4], HasSubstr("d1-m"));
  // The teardowns run in map order because they are a single step that loops over the machines.
  // The detaches are one step per machine, so they come out reversed.
  EXPECT_THAT(std::vector<std::string>(cleanup.end() - 8, cleanup.end()),
              ElementsAre("d0-m0 QcuService/Teardown", "d0-m1 QcuService/Teardown", "d1-m0 QcuService/Teardown",
                          "d1-m1 QcuService/Teardown", "d1-m1 QcuService/Detach", "d1-m0 QcuService/Detach",
                          "d0-m1 QcuService/Detach", "d0-m0 QcuService/Detach"));
}

// The cases fault one link of d0-m0 or one call of d0-m1 and count the links that fail. A degraded
// link fails by default but passes once its speed is accepted, and a link that needs a second
// start still passes, because only the final status counts.
TEST_F(LinkClusterTest, ALinkThatIsNotReadyAtBothEndsFails) {
  struct Case {
    std::string name;
    std::function<void()> fault;
    std::string accepted_speed;  // OVERRIDE_ACCEPTED_LINK_SPEED_DEBUG, or "" when unset
    std::size_t failed;
  };
  const Case kCases[] = {
      {"GEN3", [this] { SetQcuLinkFault("d0-m0", 0, "2A", {.behaviour = yornsim::LinkBehaviour::kDegraded}); }, "", 1},
      {"GEN3 accepted", [this] { SetQcuLinkFault("d0-m0", 0, "2A", {.behaviour = yornsim::LinkBehaviour::kDegraded}); },
       "gen3", 0},
      {"four lanes",
       [this] { SetQcuLinkFault("d0-m0", 0, "2A", {.behaviour = yornsim::LinkBehaviour::kFewerLanes, .lanes = 4}); },
       "", 1},
      {"never trains",
       [this] { SetQcuLinkFault("d0-m0", 0, "2A", {.behaviour = yornsim::LinkBehaviour::kNeverTrains}); }, "", 1},
      {"trains at the second start",
       [this] {
         SetQcuLinkFault("d0-m0", 0, "2A", {.behaviour = yornsim::LinkBehaviour::kFailsFirstAttempts, .attempts = 1});
       },
       "", 0},
      {"one end ready, the other training",
       [this] {
         // The fault sits on a call of the machine, not on a single link, so it affects each link
         // that ends on d0-m1. The number of failures then follows from the cabling, and the loop
         // below checks the ends instead of the `failed` count.
         yornsim::FaultRule rule;
         rule.machine = "d0-m1";
         rule.method = "QcuService/LinkTrainingFinalise";
         rule.shape.acknowledge_only = true;
         ASSERT_TRUE(fleet_->SetFault(rule).has_value());
       },
       "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The variable is set or cleared anew for each case, so the "gen3" of one case does not carry
    // over into the next, and a value from the surrounding environment does not count.
    const TestEnvVar speed("OVERRIDE_ACCEPTED_LINK_SPEED_DEBUG",
                           c.accepted_speed.empty() ? std::nullopt : std::optional(c.accepted_speed));
    ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 2));
    ASSERT_NO_FATAL_FAILURE(c.fault());
    const Result<LinkTrainingTestResult> result = Run();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    if (c.name == "one end ready, the other training") {
      // Every link with an end on d0-m1 stays in training there.
      EXPECT_THAT(result->failed, ::testing::Not(IsEmpty()));
      for (const fabric::QcuLinkResult& link : result->failed) {
        EXPECT_TRUE(link.x.port.AgentID() == AgentID("d0-m1") || link.y.port.AgentID() == AgentID("d0-m1"));
      }
    } else {
      EXPECT_THAT(result->failed, SizeIs(c.failed));
    }
    // Whatever the fault, each link must land in exactly one of the two lists, so none is lost
    // when its domain's bring-up fails.
    EXPECT_EQ(result->passed.size() + result->failed.size(), LinkCount());
  }
}

// The fault hits one link of domain 0, whose bring-up then returns an error. That error is logged
// once, with the domain's id, and does not show in the Result, which still holds a verdict for
// each link.
TEST_F(LinkClusterTest, ADomainThatFailsToTrainIsLoggedAndTheOthersStillTrain) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 1));
  ASSERT_NO_FATAL_FAILURE(SetQcuLinkFault("d0-m0", 0, "2A", {.behaviour = yornsim::LinkBehaviour::kNeverTrains}));
  const Result<LinkTrainingTestResult> result = Run();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_THAT(result->failed, SizeIs(1));
  EXPECT_EQ(result->failed[0].x.port.AgentID(), AgentID("d0-m0"));
  // Just the faulted link is missing from the passed ones: the other links of domain 0 came up as
  // well, despite the error logged for their domain.
  EXPECT_EQ(result->passed.size(), LinkCount() - 1);
  const auto failed = log_.Events("link training failed");
  ASSERT_THAT(failed, SizeIs(1));
  EXPECT_EQ(failed[0]["detail"]["qculinkdomain"], "0");
  EXPECT_EQ(failed[0]["detail"]["err"], "failed to train QCU links");
}

// Three machines of one domain are attached in turn and the second refuses. The run stops there,
// so d0-m2 is never asked.
TEST_F(LinkClusterTest, AFailedAttachDetachesEveryMachineTriedAndConfiguresNothing) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 3));
  SetFault("d0-m1", "QcuService/Attach", grpc::StatusCode::UNAVAILABLE);
  testing::internal::CaptureStderr();
  const Result<LinkTrainingTestResult> result = Run();
  const std::string stderr_text = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(IsStatusError(result.error()));
  EXPECT_EQ(result.error().code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(stderr_text, "Error attaching to QCUs: rpc error: code = Unavailable desc = " + result.error().message());
  // Only detaches appear, since the attach loop ends before the first QCU teardown is made and
  // before the closing one is arranged. The refused machine comes first, because its step was
  // arranged last.
  EXPECT_THAT(CleanupCalls(), ElementsAre("d0-m1 QcuService/Detach", "d0-m0 QcuService/Detach"));
  EXPECT_EQ(Received("d0-m2", "QcuService/Attach"), 0u);
  for (const std::string machine : {"d0-m0", "d0-m1", "d0-m2"}) {
    EXPECT_EQ(Received(machine, "QcuService/Configure"), 0u) << machine;
  }
}

// The three methods fail at successive stages of the run, each on the second machine only. By then
// both machines are attached and the closing teardown is arranged, so the last four calls are the
// same whichever stage failed.
TEST_F(LinkClusterTest, ErrorsOfTheConfigureTrainingAndStatusStepsPassThroughAfterTheCleanUp) {
  for (const std::string method : {"QcuService/Configure", "QcuService/Training", "QcuService/GetQCUStatus"}) {
    SCOPED_TRACE(method);
    ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 2));
    SetFault("d0-m1", method, grpc::StatusCode::INTERNAL);
    const Result<LinkTrainingTestResult> result = Run();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(IsStatusError(result.error()));
    EXPECT_EQ(result.error().code(), grpc::StatusCode::INTERNAL);
    const std::vector<std::string> cleanup = CleanupCalls();
    // The size is asserted before the list is cut, because `cleanup.end() - 4` is valid only with
    // at least four entries.
    ASSERT_THAT(cleanup, SizeIs(::testing::Ge(4u)));
    EXPECT_THAT(std::vector<std::string>(cleanup.end() - 4, cleanup.end()),
                ElementsAre("d0-m0 QcuService/Teardown", "d0-m1 QcuService/Teardown", "d0-m1 QcuService/Detach",
                            "d0-m0 QcuService/Detach"));
  }
}

// Neither teardown may change the verdict: the QCUs are still configured and trained after the
// first one fails, and all links pass.
TEST_F(LinkClusterTest, AFailedTeardownIsWrittenToStandardErrorAndIgnored) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 1));
  SetFault("d0-m0", "QcuService/Teardown", grpc::StatusCode::INTERNAL);
  testing::internal::CaptureStderr();
  const Result<LinkTrainingTestResult> result = Run();
  const std::string stderr_text = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_THAT(result->failed, IsEmpty());
  const std::string line =
      "Agent d0-m0 Teardown: rpc error: code = Internal desc = (Agent d0-m0: qcu_teardown: simulated failure)";
  // The same text is expected twice, once from the teardown before the configure step and once
  // from the clean-up. The second is captured because the clean-up has finished by the time Run
  // returns.
  EXPECT_EQ(stderr_text, line + line);
}

// The toggle removes the link teardowns and the closing QCU teardown but not the detaches, which
// are arranged without looking at it.
TEST_F(LinkClusterTest, LinkTuningDebugKeepsTheLinksTrainedButDetachesTheQcus) {
  const TestEnvVar debug("OVERRIDE_LINK_TUNING_DEBUG", "TRUE");
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 2));
  const Result<LinkTrainingTestResult> result = Run();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_THAT(result->passed, SizeIs(LinkCount()));
  // The two teardowns listed are the opening ones, made before the configure step. No teardown
  // follows them, so the QCUs stay in the training state checked below.
  EXPECT_THAT(CleanupCalls(), ElementsAre("d0-m0 QcuService/Teardown", "d0-m1 QcuService/Teardown",
                                          "d0-m1 QcuService/Detach", "d0-m0 QcuService/Detach"));
  ExpectQcus("d0-m0", "CONFIGURE_STATE_LINK_TRAINING");
  ExpectQcus("d0-m1", "CONFIGURE_STATE_LINK_TRAINING");
}

}  // namespace
}  // namespace qavo::test
