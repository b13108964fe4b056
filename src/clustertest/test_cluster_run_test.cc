// Whole cluster test runs against a simulated fleet over real gRPC, with
// the real test drivers and private fabric core objects: a finished run's
// replies, its agent calls in the exporter's latency histogram, a stop while
// an agent call hangs, the controller destroyed while one does, a run past
// its deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>

#include "clustertest/private_yorn_factory.h"
#include "clustertest/test_cluster_controller_impl.h"
#include "clustertest/test_driver.h"
#include "metrics/http_exporter.h"
#include "testing/fleet/fleet_cabling_testing.h"
#include "testing/fleet/fleet_cluster_testing.h"
#include "testing/fleet/fleet_core_testing.h"

namespace qavo::test {
namespace {

// Runs start in this order: SetUp starts the fleet, MakeController builds the controller, Start
// launches a run, and WaitForEnd polls until it is over. Faults and cable changes belong before
// Start, because agent calls can begin as soon as a run does.
class TestClusterRunTest : public FleetCoreTest {
 protected:
  void SetUp() override {
    // The spec is kept in a member because Start builds the cluster from the same spec the fleet
    // was started with. The tests address its machines as Machine(0) and Machine(1).
    spec_ = WithRealDiscovery(GeneratedFleet(1, 2));
    StartFleet(spec_);
  }

  // Must come before Start, since controller_ is null until then. The runs go through the real
  // RunClusterTestWrapper, so replies and errors come from the real drivers. Without an exporter
  // the factory gets a null pointer.
  void MakeController(ClusterTestTimings timings = {}, metrics::ExporterPtr exporter = nullptr) {
    controller_ = NewTestClusterControllerImpl(log_.logger(), GrpcPrivateYornFactory(exporter, executor_, calls_),
                                               &RunClusterTestWrapper, timings);
  }

  // Returns only whether the run was accepted; its outcome comes later from WaitForEnd. The order
  // of `tests` matters, because the tests below expect the replies in that order.
  Result<void> Start(std::vector<yorngrpc::TestClusterType> tests) {
    yorngrpc::TestClusterStartRequest request;
    request.set_cluster_id("c1");
    for (const auto type : tests) request.add_test_cluster_type(type);
    return controller_->StartTest(request, FleetCluster(*core_, spec_), FleetAgentStates(*fleet_));
  }

  // A run that outlasts the 30 seconds fails the EXPECT but still returns its status, so the
  // caller's own assertions then show the state it was stuck in.
  TestClusterRunStatus WaitForEnd() {
    EXPECT_TRUE(WaitUntil([&] { return controller_->GetTestStatus().reply.test_state() != yorngrpc::TCS_RUNNING; },
                          std::chrono::seconds(30)));
    return controller_->GetTestStatus();
  }

  yornsim::FleetSpec spec_;
  // Members of this class are destroyed before those of the base, so the controller is gone before
  // the inherited logger and executor it was built with.
  TestClusterControllerPtr controller_;
};

TEST_F(TestClusterRunTest, HealthyClusterFinishesWithPassedReplies) {
  MakeController();
  ASSERT_TRUE(Start({yorngrpc::TCT_PFC_SETTINGS, yorngrpc::TCT_VERSIONS, yorngrpc::TCT_QCUCL_CABLING}));
  const TestClusterRunStatus status = WaitForEnd();
  ASSERT_EQ(status.reply.test_state(), yorngrpc::TCS_FINISHED) << (status.error ? status.error->message() : "");
  EXPECT_FALSE(status.error);
  // An ASSERT, because the loop below indexes three replies.
  ASSERT_EQ(status.reply.test_cluster_reply_size(), 3);
  const std::vector<std::pair<yorngrpc::TestClusterType, std::string>> expected{
      {yorngrpc::TCT_PFC_SETTINGS, "All PFC settings as expected"},
      {yorngrpc::TCT_VERSIONS, "All component versions are consistent"},
      {yorngrpc::TCT_QCUCL_CABLING, "All cables connected as expected"}};
  for (int i = 0; i < 3; ++i) {
    const yorngrpc::TestClusterReply& reply = status.reply.test_cluster_reply(i);
    EXPECT_EQ(reply.test(), expected[i].first);
    EXPECT_EQ(reply.result().summary(), expected[i].second);
    EXPECT_TRUE(reply.passed());
    // A check that found nothing to look at would also count as passed, so at least one passed
    // item is required.
    EXPECT_GT(reply.result().num_passed(), 0u);
  }
  EXPECT_EQ(status.reply.test_cluster_reply(0).result().num_passed(), 2u);
}

TEST_F(TestClusterRunTest, FailedCablingRunsOnAndFinishes) {
  // Changes the fleet's model before the run, so the cabling test finds exactly one cable wrong.
  ASSERT_TRUE(yornsim::PlugCable(fleet_->model(), 0, false));
  MakeController();
  ASSERT_TRUE(Start({yorngrpc::TCT_QCUCL_CABLING, yorngrpc::TCT_VERSIONS}));
  const TestClusterRunStatus status = WaitForEnd();
  // A failed test is a verdict in its reply, not an error of the run: the run still reaches
  // TCS_FINISHED and goes on to the versions test.
  ASSERT_EQ(status.reply.test_state(), yorngrpc::TCS_FINISHED);
  ASSERT_EQ(status.reply.test_cluster_reply_size(), 2);
  const yorngrpc::TestClusterReply& cabling = status.reply.test_cluster_reply(0);
  EXPECT_FALSE(cabling.passed());
  EXPECT_EQ(cabling.result().summary(), "Cables not connected as expected:");
  EXPECT_EQ(cabling.result().num_failed(), 1u);
  EXPECT_THAT(cabling.result().errors(), testing::ElementsAre(testing::EndsWith("(failed)")));
  EXPECT_TRUE(status.reply.test_cluster_reply(1).passed());
}

TEST_F(TestClusterRunTest, RunsAgentCallsAreTimedInTheExportersLatencyHistogram) {
  // Port 0 lets the system pick a free port, so that runs side by side do not collide.
  const auto exporter = std::make_shared<metrics::HttpExporter>("127.0.0.1:0", "/metrics", log_.logger());
  MakeController({}, exporter);
  ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS}));
  ASSERT_EQ(WaitForEnd().reply.test_state(), yorngrpc::TCS_FINISHED);

  const auto collectors = exporter->ListCollectors();
  const auto latency = collectors.find("grpc_agent_latency_hist");
  ASSERT_NE(latency, collectors.end());
  // Each series as "agent endpoint status" (its labels in name order).
  std::set<std::string> series;
  // The set folds equal label texts together, so it shows which series exist, not how many calls
  // were made.
  for (const metrics::MetricPoint& point : latency->second->Collect().points) {
    std::string text;
    for (const metrics::LabelPair& label : point.labels) text += (text.empty() ? "" : " ") + label.value;
    series.insert(text);
  }
  // A superset, because the run may time other agent calls too; only the versions test's call to
  // each machine is required.
  EXPECT_THAT(series, testing::IsSupersetOf(
                          {Machine(0) + " InfoService/GetInfo success", Machine(1) + " InfoService/GetInfo success"}));
}

TEST_F(TestClusterRunTest, StopWhileAnAgentCallHangsEndsStopped) {
  SetFault(Machine(1), "InfoService/GetInfo", 0, {}, /*hang=*/true);
  MakeController();
  ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS}));
  // Stopping only after the agent has received the call makes sure the stop meets a call in
  // flight, not a run that has yet to reach it.
  ASSERT_TRUE(WaitUntil([&] { return Received(Machine(1), "InfoService/GetInfo") > 0; }, std::chrono::seconds(30)));
  ASSERT_TRUE(controller_->StopTest());
  const TestClusterRunStatus status = WaitForEnd();
  EXPECT_EQ(status.reply.test_state(), yorngrpc::TCS_STOPPED);
  EXPECT_FALSE(status.error);
  // The cancelled call makes the driver return an error, and RunClusterTestWrapper makes no reply
  // from an error, so the interrupted test leaves none behind.
  EXPECT_EQ(status.reply.test_cluster_reply_size(), 0);
  EXPECT_EQ(log_.Events("stopped_async_test").size(), 1u);
}

TEST_F(TestClusterRunTest, DestroyingTheControllerWhilePartitionTasksWaitOnAHungAgentEndsPromptly) {
  // The traffic test runs its partitions as tasks on the private cores'
  // executor; one of them waits on an attach that never answers.
  SetFault(Machine(1), "QcuService/Attach", 0, {}, /*hang=*/true);
  MakeController();
  ASSERT_TRUE(Start({yorngrpc::TCT_TRAFFIC}));
  ASSERT_TRUE(WaitUntil([&] { return Received(Machine(1), "QcuService/Attach") > 0; }, std::chrono::seconds(30)));

  // Destruction runs on its own thread so that its time can be bounded. The future of std::async
  // waits in its destructor, so the fixture is torn down only after reset() has returned.
  auto destroyed = std::async(std::launch::async, [&] { controller_.reset(); });
  // Well before any agent time-out: the run is cancelled, the calls in
  // flight end, the tasks and the threads are joined.
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(TestClusterRunTest, RunPastItsDeadlineFails) {
  SetFault(Machine(1), "InfoService/GetInfo", 0, {}, /*hang=*/true);
  ClusterTestTimings timings;
  // The hung call cannot answer, so the run is still busy when the 300 ms are over and the
  // deadline decides its end.
  timings.run_deadline = std::chrono::milliseconds(300);
  MakeController(timings);
  ASSERT_TRUE(Start({yorngrpc::TCT_VERSIONS}));
  const TestClusterRunStatus status = WaitForEnd();
  EXPECT_EQ(status.reply.test_state(), yorngrpc::TCS_FAILED);
  // Unlike a stop, which ends without an error, an expired deadline is reported as one, with the
  // cluster ID in front.
  ASSERT_TRUE(status.error);
  EXPECT_THAT(status.error->message(), testing::StartsWith("test cluster with cluster ID c1: rpc error: code = "
                                                           "DeadlineExceeded desc = "));
  // A failed run must leave the controller free to accept another. Only the acceptance matters
  // here; the second run is not waited for.
  const Result<void> second = Start({yorngrpc::TCT_VERSIONS});
  EXPECT_TRUE(second);
}

}  // namespace
}  // namespace qavo::test
