// The cluster-test handlers. Over a mock test controller: a start resolves
// the stored cluster and hands the controller its fabric model and the
// stored agents, a start in a cluster with a partition is refused naming
// it, and stop and status pass the controller's answers on. Over a real
// controller whose run hangs on a simulated agent: the run refuses a
// second start, partition creation and the removal of its cluster until it
// is stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller/placement/partition_placement_types.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "rpc/incoming_metadata.h"
#include "server/server.h"
#include "testing/fleet/fleet_cabling_testing.h"
#include "testing/fleet/fleet_cluster_testing.h"
#include "testing/fleet/fleet_server_handler_testing.h"
#include "testing/fleet/stored_fleet_testing.h"
#include "testing/model/fabric_testing.h"
#include "testing/model/storage_testing.h"
#include "testing/server/server_handler_testing.h"
#include "testing/server/server_testing.h"

namespace qavo {
namespace {

using ::testing::_;
using ::testing::Return;

// Asks for two types of test; the start test counts them to see that the request arrives whole.
yorngrpc::TestClusterStartRequest StartRequest(const std::string& cluster) {
  yorngrpc::TestClusterStartRequest request;
  request.set_cluster_id(cluster);
  request.add_test_cluster_type(yorngrpc::TCT_VERSIONS);
  request.add_test_cluster_type(yorngrpc::TCT_QCUCL_CABLING);
  return request;
}

// Stores a resolvable cluster c1 with the agents a0 and a1 before each test, while the test
// controller is a mock.
class TestClusterHandlersTest : public test::HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    const fabric_testing::ClusterFixture fixture = fabric_testing::MakeCluster({.agents_per_domain = 2});
    ASSERT_NO_FATAL_FAILURE(test::StoreResolvableCluster(store(), fakes_, fixture));
  }

  const Context ctx_ = Context::Background();
};

TEST_F(TestClusterHandlersTest, StartHandsTheClusterModelAndTheStoredAgentsToTheController) {
  // The arguments are checked inside the action because they are references to the handler's
  // locals, which are gone once the call returns.
  EXPECT_CALL(*fakes_.test_cluster_controller, StartTest(_, _, _))
      .WillOnce([](yorngrpc::TestClusterStartRequest& request, const fabric::Cluster& cluster,
                   const AgentStates& agents) -> Result<void> {
        EXPECT_EQ(request.cluster_id(), "c1");
        EXPECT_EQ(request.test_cluster_type_size(), 2);
        // The model must hold the agents of the stored cluster, here the two of its one domain.
        EXPECT_EQ(cluster.GetAgentIDs(), (AgentIDs{AgentID("a0"), AgentID("a1")}));
        EXPECT_EQ(agents.size(), 2u);
        // The host is part of the stored agent record, so this shows that the records arrive with
        // their content and not just their keys.
        EXPECT_EQ(agents.at(AgentID("a1")).spec->host(), "10.0.0.2");
        return {};
      });
  EXPECT_TRUE(server().TestClusterStart(ctx_, StartRequest("c1")));
}

// Three refusals from three places: the controller's own, a cluster that is not stored, and a
// partition found in the cluster.
TEST_F(TestClusterHandlersTest, StartRefusals) {
  ON_CALL(*fakes_.test_cluster_controller, StartTest(_, _, _))
      .WillByDefault(Return(Fail(Error("a test is running. Cannot start new test"))));
  // The handler's checks all pass here, so the message is the controller's, unchanged.
  const auto running = server().TestClusterStart(ctx_, StartRequest("c1"));
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().message(), "a test is running. Cannot start new test");
  EXPECT_EQ(test::CallCode(running.error()), grpc::StatusCode::UNKNOWN);

  // Fails at the cluster lookup, the handler's first step, with a code of its own instead of
  // UNKNOWN.
  const auto unknown = server().TestClusterStart(ctx_, StartRequest("nope"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "cluster \"nope\" is unknown");
  EXPECT_EQ(test::CallCode(unknown.error()), grpc::StatusCode::NOT_FOUND);

  // A partition in the cluster keeps the controller from being asked.
  EXPECT_CALL(*fakes_.test_cluster_controller, StartTest(_, _, _)).Times(0);
  // The allocation goes in first, as the partition's key refers to it.
  ASSERT_TRUE(store().InsertAllocation(AllocationID("al"), test::Allocation({"a0", "a1"}, "c1")));
  ASSERT_TRUE(
      store().InsertPartition(AllocationPartitionID{AllocationID("al"), PartitionID("p1")}, test::Partition("c1")));
  const auto busy = server().TestClusterStart(ctx_, StartRequest("c1"));
  test::ExpectFailure(busy, "cannot run test in cluster c1. Partition p1(al) configured", nullptr);
  EXPECT_EQ(test::CallCode(busy.error()), grpc::StatusCode::UNKNOWN);
  // The log entry names the partition in the same form as the error message, identifier first and
  // allocation in brackets.
  const auto logged = log_.Events("error_in_use_by_partition");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["detail"]["partition_id"], "p1(al)");
}

TEST_F(TestClusterHandlersTest, StopAndStatusPassTheControllersAnswersOn) {
  // The two answers are used in order: the first stop is refused, the second succeeds, and a third
  // call would fail the test.
  EXPECT_CALL(*fakes_.test_cluster_controller, StopTest())
      .WillOnce(Return(Fail(Error("no test is running. Nothing to stop"))))
      .WillOnce(Return(Result<void>()));
  const auto idle = server().TestClusterStop(ctx_, {});
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().message(), "no test is running. Nothing to stop");
  EXPECT_TRUE(server().TestClusterStop(ctx_, {}));

  // With `error` set, the handler must fail the call instead of sending the empty reply beside it.
  TestClusterRunStatus undefined;
  undefined.error = Error("no test results found. Please start a test first");
  // Without an error the record goes out as it is, including its list of results.
  TestClusterRunStatus finished;
  finished.reply.set_cluster_id("c1");
  finished.reply.set_test_state(yorngrpc::TCS_FINISHED);
  finished.reply.add_test_cluster_reply()->set_passed(true);
  EXPECT_CALL(*fakes_.test_cluster_controller, GetTestStatus()).WillOnce(Return(undefined)).WillOnce(Return(finished));
  const auto none = server().TestClusterStatus(ctx_, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no test results found. Please start a test first");
  const auto status = server().TestClusterStatus(ctx_, {});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->cluster_id(), "c1");
  EXPECT_EQ(status->test_state(), yorngrpc::TCS_FINISHED);
  EXPECT_EQ(status->test_cluster_reply_size(), 1);
}

// A server with the real cluster-test controller over a fleet of two
// machines stored as the cluster c1 with the allocation al1.
class TestClusterFleetHandlersTest : public test::FleetHandlerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartServer(test::WithRealDiscovery(test::GeneratedFleet(1, 2)), true));
    // Built with the same sizes as the fleet above, so that the stored cluster describes the
    // machines that are running.
    const StateDocument stored = test::StoredFleetDocument(1, 2, AllocationID("al1"));
    ASSERT_TRUE(store_->InsertCluster(ClusterID("c1"), stored.clusters.at(ClusterID("c1"))));
    ASSERT_TRUE(store_->InsertAllocation(AllocationID("al1"), stored.allocations.at(AllocationID("al1"))));
    // Partition placement is faked: whatever is asked, the answer lies in cluster c1 under al1
    // with the requested identifier. This brings CreatePartition to the cluster the test is
    // running in.
    ON_CALL(fakes_.controller, AllocatePartition)
        .WillByDefault([](const Context&, const PartitionAllocationOptions& options) {
          return Result<AllocatedPartition>(
              AllocatedPartition{.partition_id = PartitionID(options.partition_requirements.id()),
                                 .allocation_id = AllocationID("al1"),
                                 .cluster_id = ClusterID("c1"),
                                 .yorn_partition = {},
                                 .controller_options = {}});
        });
  }

  // Returns the result unchecked, because the wait below polls it and must be able to see a
  // failure.
  Result<yorngrpc::TestClusterStatusReply> Status() { return server().TestClusterStatus(ctx_, {}); }

  // A call without caller: served as an administrator.
  const Context ctx_ = WithIncomingMetadata(Context::Background(), {});
};

TEST_F(TestClusterFleetHandlersTest, ARunThatHangsKeepsItsClusterUntilItIsStopped) {
  // The hanging method holds the run open on one machine, so the calls below meet a run in
  // progress without depending on timing.
  SetFault(test::Machine(1), "StatusService/GetPfcNetInterfaceStatus", 0, {}, /*hang=*/true);
  yorngrpc::TestClusterStartRequest request = StartRequest("c1");
  // Added to the two types of StartRequest so that the run comes to the method that hangs.
  request.add_test_cluster_type(yorngrpc::TCT_PFC_SETTINGS);
  ASSERT_TRUE(server().TestClusterStart(ctx_, request));
  // Once the request has arrived, the run is known to be stuck in it. Without this wait the checks
  // could be made before the run got there.
  ASSERT_TRUE(test::WaitUntil([&] { return Received(test::Machine(1), "StatusService/GetPfcNetInterfaceStatus") > 0; },
                              std::chrono::seconds(30)));

  const auto running = Status();
  ASSERT_TRUE(running) << running.error().message();
  EXPECT_EQ(running->test_state(), yorngrpc::TCS_RUNNING);
  EXPECT_EQ(running->cluster_id(), "c1");

  // No partition is stored, so this start passes the handler's own checks and is refused by the
  // controller.
  const auto second = server().TestClusterStart(ctx_, StartRequest("c1"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "a test is running. Cannot start new test");

  // The request names no cluster; c1 comes from the faked placement.
  yorngrpc::CreatePartitionRequest create;
  create.mutable_requirements()->set_id("p1");
  const auto created = server().CreatePartition(ctx_, create);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "cluster \"c1\" is busy: a cluster test is running");
  EXPECT_EQ(test::CallCode(created.error()), grpc::StatusCode::UNAVAILABLE);

  yorngrpc::RemoveClusterRequest remove;
  remove.set_cluster_id("c1");
  const auto removed = server().RemoveCluster(ctx_, remove);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "cluster \"c1\" is busy: a cluster test is running");
  EXPECT_EQ(test::CallCode(removed.error()), grpc::StatusCode::UNAVAILABLE);
  // One entry from the partition creation and one from the cluster removal. The refused second
  // start adds none, since it is the controller that refuses it.
  EXPECT_EQ(log_.Events("test_running_in_cluster").size(), 2u);

  ASSERT_TRUE(server().TestClusterStop(ctx_, {}));
  // Polls for the end of the run instead of reading the state once, so the test does not rely on
  // the stop returning only after the run has ended. A failed status counts as not yet ended.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        const auto status = Status();
        return status && status->test_state() != yorngrpc::TCS_RUNNING;
      },
      std::chrono::seconds(30)));
  const auto stopped = Status();
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(stopped->test_state(), yorngrpc::TCS_STOPPED);
  // The run was stopped while it hung, and its record holds no results.
  EXPECT_EQ(stopped->test_cluster_reply_size(), 0);

  // Once the run has stopped, the cluster takes partitions again.
  EXPECT_CALL(fakes_.controller, OpenPartition).WillOnce(Return(Result<void>()));
  // The very request that was refused during the run now gets as far as opening the partition.
  EXPECT_TRUE(server().CreatePartition(ctx_, create));
}

}  // namespace
}  // namespace qavo
