// Whole cluster test runs of the gateway link, sync link and QCU-link
// training tests against the simulated fleet over real gRPC, with the real
// drivers and private fabric core objects on short waits: a healthy
// cluster's replies, and stops during the sync test's wait and during the
// training, which end the run stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "clustertest/private_yorn_factory.h"
#include "clustertest/test_cluster_controller_impl.h"
#include "clustertest/test_driver.h"
#include "fabric/cabling/expected_cabling.h"
#include "testing/fleet/link_test_fleet_testing.h"
#include "testing/process/env_var_testing.h"

namespace qavo::test {
namespace {

using namespace std::chrono_literals;

// The fixture's short link waits, no wait for packetized sync.
ClusterTestTimings ShortLinkTestTimings() {
  const FabricCoreTimings fabric = ShortSequenceTimings();
  ClusterTestTimings timings;
  timings.gateway_links = fabric.gateway_links;
  // The test that stops a run during this wait sets its own, much longer value.
  timings.sync_gateway_link_wait = std::chrono::nanoseconds::zero();
  timings.qcu_link_training = fabric.qcu_link_training;
  return timings;
}

// Drives the real controller against the fleet that the base fixture starts. A test starts the
// fleet first, since StartRun reads the cluster model and the agent records from it.
class LinkTestsRunTest : public LinkTestFleetTest {
 protected:
  // Makes a new controller for each run. The assignment destroys the previous one, whose
  // destructor cancels and joins its run. The assertion here returns only from this helper, so
  // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test itself.
  void StartRun(std::vector<yorngrpc::TestClusterType> tests, ClusterTestTimings timings = ShortLinkTestTimings()) {
    // The null exporter means that no latency histogram is registered for these runs.
    controller_ = NewTestClusterControllerImpl(log_.logger(), GrpcPrivateYornFactory(nullptr, executor_, calls_),
                                               &RunClusterTestWrapper, timings);
    yorngrpc::TestClusterStartRequest request;
    request.set_cluster_id("c1");
    for (const auto type : tests) request.add_test_cluster_type(type);
    ASSERT_TRUE(controller_->StartTest(request, Cluster(), FleetAgentStates(*fleet_)).has_value());
  }

  TestClusterRunStatus WaitForEnd() {
    // The limit only bounds a run that hangs. The check is not fatal, so the last status is still
    // returned and the caller's own assertions show what state the run was stuck in.
    EXPECT_TRUE(WaitUntil([&] { return controller_->GetTestStatus().reply.test_state() != yorngrpc::TCS_RUNNING; },
                          std::chrono::seconds(60)));
    return controller_->GetTestStatus();
  }

  // Stops the run once `machine` has received `method`; the run must end
  // stopped, without replies or error.
  void ExpectStoppedAfter(const std::string& machine, const std::string& method) {
    // Waiting for the call to arrive puts the stop inside the wanted step; a stop sent straight
    // after the start could end the run before it got there.
    ASSERT_TRUE(WaitUntil([&] { return Received(machine, method) > 0; }, std::chrono::seconds(30)));
    ASSERT_TRUE(controller_->StopTest().has_value());
    const TestClusterRunStatus status = WaitForEnd();
    EXPECT_EQ(status.reply.test_state(), yorngrpc::TCS_STOPPED);
    EXPECT_FALSE(status.error) << status.error->message();
    EXPECT_EQ(status.reply.test_cluster_reply_size(), 0);
    // This record is written only when the test's error is the cancelled call's own status, so it
    // shows that the stop ended the run and not some other failure.
    EXPECT_EQ(log_.Events("stopped_async_test").size(), 1u);
  }

  // Declared in the derived fixture, so it is destroyed, and its run thread joined, before the
  // base fixture's executor and call queue that the run uses.
  TestClusterControllerPtr controller_;
};

TEST_F(LinkTestsRunTest, AHealthyClusterPassesEveryLinkTest) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 2));
  // Counted from the cluster model, so the expected training result follows the fleet's topology;
  // the gateway and sync counts below are fixed numbers for this 2 by 2 fleet.
  std::size_t qcu_links = 0;
  for (const auto& domain : fabric::ListQcuLinkDomainConnections(Cluster()))
    qcu_links += domain.qcu_link_connections.size();
  // Asked for in another order than they run: the replies come back in run order, with the gateway
  // link test ahead of the sync link test.
  ASSERT_NO_FATAL_FAILURE(StartRun({yorngrpc::TCT_LINK_TRAINING, yorngrpc::TCT_SYNC_LINK, yorngrpc::TCT_GW_LINK}));
  const TestClusterRunStatus status = WaitForEnd();
  ASSERT_EQ(status.reply.test_state(), yorngrpc::TCS_FINISHED) << (status.error ? status.error->message() : "");
  ASSERT_EQ(status.reply.test_cluster_reply_size(), 3);
  struct Expected {
    yorngrpc::TestClusterType type;
    std::string summary;
    std::size_t passed;
  };
  // The sync link test depends on the gateway link test, which runs first.
  const Expected kExpected[] = {
      {yorngrpc::TCT_LINK_TRAINING, "All Links Passed", qcu_links},
      {yorngrpc::TCT_GW_LINK, "GW Link test passed", 4},
      {yorngrpc::TCT_SYNC_LINK, "Sync Link test passed", 8},
  };
  for (int i = 0; i < 3; ++i) {
    const yorngrpc::TestClusterReply& reply = status.reply.test_cluster_reply(i);
    EXPECT_EQ(reply.test(), kExpected[i].type) << i;
    EXPECT_TRUE(reply.passed()) << i;
    EXPECT_EQ(reply.result().summary(), kExpected[i].summary) << i;
    EXPECT_EQ(reply.result().num_passed(), kExpected[i].passed) << i;
    EXPECT_EQ(reply.result().num_failed(), 0u) << i;
    EXPECT_THAT(reply.result().errors(), testing::IsEmpty()) << i;
  }
}

TEST_F(LinkTestsRunTest, FailedLinksAreListedInTheirReplies) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 1));
  // d0-m0 reports its L0 end failed twice.
  yornsim::FaultRule rule;
  // L0 is still reported as ready, so it is the fail count of 2 that makes this end count as down.
  // L1 carries no count and passes, which gives the one passed link expected below.
  rule.machine = "d0-m0";
  rule.method = "GatewayService/State";
  rule.shape.reply = R"({"gw_links": {"links": {"L0": {"ready": "GW_LINK_READY_STATE_UP", "link_fail_count": "2"},
                                                "L1": {"ready": "GW_LINK_READY_STATE_UP"}}}})";
  ASSERT_TRUE(fleet_->SetFault(rule).has_value());
  ASSERT_TRUE(
      yornsim::SetSyncPortFault(fleet_->model(), "d1-m0", "W0", {yornsim::SyncBitBehaviour::kInverted, 0, false})
          .has_value());
  // Run alone, the sync test has no failed dependency to be skipped for.
  ASSERT_NO_FATAL_FAILURE(StartRun({yorngrpc::TCT_SYNC_LINK}));
  TestClusterRunStatus status = WaitForEnd();
  // The gateway link test is not part of this run, so the sync test starts and meets the bad link
  // itself. It returns an error and not a reply, which fails the whole run.
  ASSERT_EQ(status.reply.test_state(), yorngrpc::TCS_FAILED);
  ASSERT_TRUE(status.error);
  EXPECT_EQ(status.error->message(), "test cluster with cluster ID c1: 1 GW Links could not be enabled");

  ASSERT_NO_FATAL_FAILURE(StartRun({yorngrpc::TCT_GW_LINK, yorngrpc::TCT_SYNC_LINK}));
  status = WaitForEnd();
  // Here the same bad link yields a reply that did not pass, so the run goes on to its end and the
  // sync test is skipped as a dependant.
  ASSERT_EQ(status.reply.test_state(), yorngrpc::TCS_FINISHED);
  ASSERT_EQ(status.reply.test_cluster_reply_size(), 2);
  const yorngrpc::TestClusterResult& gw = status.reply.test_cluster_reply(0).result();
  EXPECT_EQ(gw.summary(), "Failed GW Links:");
  EXPECT_EQ(gw.num_passed(), 1u);
  // Only the d0-m0 end is down, because the fault rule changes the answer of that machine alone.
  EXPECT_THAT(gw.errors(), testing::ElementsAre("(down) d0-m0:1 -- 2:d1-m0 (up)"));
  EXPECT_EQ(status.reply.test_cluster_reply(1).result().summary(), "Test skipped");

  // Without packetized sync the gateway links play no part.
  ASSERT_TRUE(fleet_->RemoveFault("d0-m0", "GatewayService/State").has_value());
  // With the gateway fault removed, the inverted sync port W0 of d1-m0 is the one fault left for
  // this run to find.
  const TestEnvVar packetized("PACKETIZED_SYNC", "0");
  ASSERT_NO_FATAL_FAILURE(StartRun({yorngrpc::TCT_SYNC_LINK}));
  status = WaitForEnd();
  // A broken sync link is a test result and not an error, so the run finishes and the reply
  // carries the failure.
  ASSERT_EQ(status.reply.test_state(), yorngrpc::TCS_FINISHED);
  const yorngrpc::TestClusterReply& sync = status.reply.test_cluster_reply(0);
  EXPECT_FALSE(sync.passed());
  EXPECT_EQ(sync.result().summary(), "Failed Sync Links:");
  EXPECT_EQ(sync.result().num_passed(), 1u);
  EXPECT_THAT(sync.result().errors(), testing::ElementsAre("d0-m0:4 -- 1:d1-m0"));
}

TEST_F(LinkTestsRunTest, AStopDuringTheSyncTestsWaitEndsTheRunStopped) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 1));
  ClusterTestTimings timings = ShortLinkTestTimings();
  // Far longer than the 60 seconds WaitForEnd allows, so the test passes only if the stop cuts the
  // wait short.
  timings.sync_gateway_link_wait = 10min;
  ASSERT_NO_FATAL_FAILURE(StartRun({yorngrpc::TCT_SYNC_LINK}, timings));
  ASSERT_NO_FATAL_FAILURE(ExpectStoppedAfter("d1-m0", "GatewayService/ConfigureGatewayLinkSoftReset"));
}

TEST_F(LinkTestsRunTest, AStopDuringTrainingEndsTheRunStopped) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 2));
  // The hanging call keeps the run inside training until the stop cancels it; the status of that
  // cancelled call is what ends the run as stopped.
  SetFault("d0-m1", "QcuService/LinkTrainingFinalise", 0, {}, /*hang=*/true);
  ASSERT_NO_FATAL_FAILURE(StartRun({yorngrpc::TCT_LINK_TRAINING}));
  ASSERT_NO_FATAL_FAILURE(ExpectStoppedAfter("d0-m1", "QcuService/LinkTrainingFinalise"));
}

}  // namespace
}  // namespace qavo::test
