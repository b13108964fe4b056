// The cluster-test handlers over a mock test controller: a start in a
// cluster with a partition is refused naming it; a start hands the
// controller the fabric model and the stored agents; stop and status pass
// the controller's answers on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qavoadmin.pb.h"
#include "server/server.h"
#include "testing/fabric_testing.h"
#include "testing/server_handler_testing.h"
#include "testing/server_testing.h"
#include "testing/storage_testing.h"

namespace qavo {
namespace {

using ::testing::_;
using ::testing::Return;

// Stores cluster c1 with its agents a0 and a1, and lets the mock answer an inspection with the
// matching self-descriptions, so that a start has what it needs to build the fabric model.
class TestClusterHandlersTest : public test::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    const fabric_testing::ClusterFixture fixture = fabric_testing::MakeCluster({.agents_per_domain = 2});
    ClusterState cluster;
    // The spec has to exist before the next line can assign through it.
    cluster.Spec.emplace();
    *cluster.Spec = fixture.stored.spec();
    ASSERT_TRUE(store().InsertCluster(ClusterID("c1"), cluster));
    // The identifiers must be those of the fixture's model, which has two agents in its domain, a0
    // and a1.
    for (const char* id : {"a0", "a1"}) ASSERT_TRUE(store().InsertAgent(AgentID(id), test::Agent(id, 4000)));
    AgentInspection inspection;
    inspection.infos = fixture.infos;
    // A default action, not an expectation: a test that never reaches the inspection still passes.
    ON_CALL(fakes_.yorn, InspectAgents).WillByDefault(Return(inspection));
  }

  // Sends a start for `cluster` with one test type through the server's handler, as a client's
  // request would arrive there.
  Result<yorngrpc::TestClusterStartReply> Start(const std::string& cluster) {
    yorngrpc::TestClusterStartRequest request;
    request.set_cluster_id(cluster);
    request.add_test_cluster_type(yorngrpc::TCT_VERSIONS);
    return server().TestClusterStart(ctx_, request);
  }

  const Context ctx_ = Context::Background();
};

// The checks sit inside the mock's action, since the model and the agents are visible only while
// the handler calls the controller. WillOnce also fails the test if that call never comes.
TEST_F(TestClusterHandlersTest, StartHandsTheClusterModelAndAgentsToTheController) {
  EXPECT_CALL(*fakes_.test_cluster_controller, StartTest(_, _, _))
      .WillOnce([](yorngrpc::TestClusterStartRequest& request, const fabric::Cluster& cluster,
                   const AgentStates& agents) -> Result<void> {
        EXPECT_EQ(request.cluster_id(), "c1");
        EXPECT_EQ(cluster.GetAgentIDs(), (AgentIDs{AgentID("a0"), AgentID("a1")}));
        EXPECT_EQ(agents.size(), 2u);
        return {};
      });
  EXPECT_TRUE(Start("c1"));
}

// Three refusals in turn: by the controller itself, for an unknown cluster, and for a cluster in
// use. The controller expects exactly one call, so the last two must be refused before it is
// reached.
TEST_F(TestClusterHandlersTest, StartRefusals) {
  EXPECT_CALL(*fakes_.test_cluster_controller, StartTest(_, _, _))
      .WillOnce(Return(Fail(Error("a test is running. Cannot start new test"))));
  const auto running = Start("c1");
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().message(), "a test is running. Cannot start new test");

  EXPECT_FALSE(Start("nope"));

  // Inserted only now, because the first start needs c1 without a partition to get as far as the
  // controller.
  ASSERT_TRUE(store().InsertPartition(AllocationPartitionID{AllocationID("al"), PartitionID("p1")},
                                      test::Partition("c1")));
  const auto busy = Start("c1");
  ASSERT_FALSE(busy);
  // The partition is written with its allocation in brackets: p1 in al gives "p1(al)".
  EXPECT_EQ(busy.error().message(), "cannot run test in cluster c1. Partition p1(al) configured");
  // The refusal carries a plain message without an error kind, and it is logged exactly once.
  EXPECT_FALSE(test::HasAnyKind(busy.error()));
  EXPECT_EQ(log_.Events("error_in_use_by_partition").size(), 1u);
}

// A run status carries either an error or a reply. The handler turns the first into a failed
// result and returns the second unchanged.
TEST_F(TestClusterHandlersTest, StopAndStatusPassTheControllersAnswersOn) {
  EXPECT_CALL(*fakes_.test_cluster_controller, StopTest())
      .WillOnce(Return(Fail(Error("no test is running. Nothing to stop"))));
  const auto stopped = server().TestClusterStop(ctx_, {});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "no test is running. Nothing to stop");

  TestClusterRunStatus undefined;
  undefined.error = Error("no test results found. Please start a test first");
  TestClusterRunStatus finished;
  finished.reply.set_cluster_id("c1");
  finished.reply.set_test_state(yorngrpc::TCS_FINISHED);
  finished.reply.add_test_cluster_reply()->set_passed(true);
  // The two actions are used up in order: the first status call gets the error, the second the
  // finished run.
  EXPECT_CALL(*fakes_.test_cluster_controller, GetTestStatus()).WillOnce(Return(undefined)).WillOnce(Return(finished));
  const auto none = server().TestClusterStatus(ctx_, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no test results found. Please start a test first");
  const auto status = server().TestClusterStatus(ctx_, {});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->test_state(), yorngrpc::TCS_FINISHED);
  EXPECT_EQ(status->test_cluster_reply_size(), 1);
}

}  // namespace
}  // namespace qavo
