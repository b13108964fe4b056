// Cluster test runs of the gateway traffic test against a simulated fleet
// over real gRPC, with the real driver and private fabric core objects on
// short waits: a looped pair of domains passing, and a stop while a status
// poll hangs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/grpc_agent_factory.h"
#include "clustertest/test_cluster_controller_impl.h"
#include "clustertest/test_driver.h"
#include "testing/fleet/gw_traffic_fleet_testing.h"

namespace qavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class GwTrafficClusterRunTest : public GwTrafficFleetTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartGwTrafficFleet(2, 1));
    ClusterTestTimings timings;
    timings.gw_traffic = NoPauses();
    controller_ = NewTestClusterControllerImpl(
        log_.logger(),
        [this](LoggerPtr logger) -> std::unique_ptr<Yorn> {
          AgentFactory agents = GrpcAgentFactory(logger, nullptr, calls_);
          return std::make_unique<FabricCore>(std::move(logger), nullptr, std::move(agents), executor_,
                                              ShortSequenceTimings());
        },
        &RunClusterTestWrapper, timings);
  }

  void Start() {
    yorngrpc::TestClusterStartRequest request;
    request.set_cluster_id("c1");
    request.add_test_cluster_type(yorngrpc::TCT_GW_TRAFFIC);
    ASSERT_TRUE(controller_->StartTest(request, FleetClusterOf(fabric::GatewayLinkDomainTopology::LOOPED),
                                       FleetAgentStates(*fleet_)));
  }

  TestClusterRunStatus WaitForEnd() {
    EXPECT_TRUE(WaitUntil([&] { return controller_->GetTestStatus().reply.test_state() != yorngrpc::TCS_RUNNING; },
                          std::chrono::seconds(60)));
    return controller_->GetTestStatus();
  }

  TestClusterControllerPtr controller_;
};

TEST_F(GwTrafficClusterRunTest, LoopedPairPassesBothRuns) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const TestClusterRunStatus status = WaitForEnd();
  ASSERT_EQ(status.reply.test_state(), yorngrpc::TCS_FINISHED) << (status.error ? status.error->message() : "");
  ASSERT_EQ(status.reply.test_cluster_reply_size(), 1);
  const yorngrpc::TestClusterReply& reply = status.reply.test_cluster_reply(0);
  EXPECT_EQ(reply.test(), yorngrpc::TCT_GW_TRAFFIC);
  EXPECT_TRUE(reply.passed());
  EXPECT_EQ(reply.result().summary(), "GW Traffic test passed");
  EXPECT_EQ(reply.result().num_passed(), 2u);
  EXPECT_EQ(reply.result().num_failed(), 0u);
  EXPECT_EQ(log_.Events("test_cluster_gwtraffic").size(), 1u);
}

// A stopped run's calls fail, and the gateway traffic test records them as
// failed pairs: the run finishes with a failed test rather than stopping.
TEST_F(GwTrafficClusterRunTest, StopDuringAPollFailsThePairs) {
  SetFault("d1-m0", "TrafficService/GwStatus", 0, {}, /*hang=*/true);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitUntil([&] { return Received("d1-m0", "TrafficService/GwStatus") > 0; }, std::chrono::seconds(30)));
  ASSERT_TRUE(controller_->StopTest());
  const TestClusterRunStatus status = WaitForEnd();
  ASSERT_EQ(status.reply.test_state(), yorngrpc::TCS_FINISHED) << (status.error ? status.error->message() : "");
  ASSERT_EQ(status.reply.test_cluster_reply_size(), 1);
  const yorngrpc::TestClusterResult& result = status.reply.test_cluster_reply(0).result();
  EXPECT_EQ(result.summary(), "GW Traffic test failed");
  EXPECT_EQ(result.num_failed(), 2u);
  ASSERT_GE(result.errors_size(), 2);
  EXPECT_EQ(result.errors(0), "Error during gwtraffic test for d0-m0:1 -- d1-m0:2");
  EXPECT_THAT(result.errors(1), HasSubstr("code = Canceled"));
}

}  // namespace
}  // namespace qavo::test
