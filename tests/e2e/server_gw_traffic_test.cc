// The gateway traffic cluster test through qavo-server as a process, in
// front of a simulated fleet run by yorn-sim as a process, started and
// followed through the administrator's TestClusterStart and
// TestClusterStatus calls with the server's own waits.
#include <gtest/gtest.h>

#include <chrono>

#include "partition_api_testing.h"
#include "testing/process/wait_until_testing.h"

namespace qavo::test {
namespace {

// Two looped QCU-link domains of one machine each, registered through the
// client API.
class ServerGwTrafficTest : public PartitionApiFixture {
 protected:
  void SetUp() override {
    PartitionApiFixture::SetUp();
    InitStorage();
    ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "2", "--machines-per-domain", "1"}, false));
    ASSERT_NO_FATAL_FAILURE(StartController());
    ASSERT_NO_FATAL_FAILURE(RegisterFleet(2));
  }

  Answer<yorngrpc::TestClusterStatusReply> Status() {
    return Admin(&yorngrpc::AdminService::Stub::TestClusterStatus, yorngrpc::TestClusterStatusRequest());
  }
};

TEST_F(ServerGwTrafficTest, EveryGatewayLinkCarriesTrafficBothWays) {
  yorngrpc::TestClusterStartRequest start;
  start.set_cluster_id("c1");
  start.add_test_cluster_type(yorngrpc::TCT_GW_TRAFFIC);
  const auto started = Admin(&yorngrpc::AdminService::Stub::TestClusterStart, start);
  ASSERT_TRUE(started.status.ok()) << started.status.error_message();

  ASSERT_TRUE(WaitUntil([&] { return Status().reply.test_state() != yorngrpc::TCS_RUNNING; }, std::chrono::minutes(3)));
  const Answer<yorngrpc::TestClusterStatusReply> status = Status();
  ASSERT_TRUE(status.status.ok()) << status.status.error_message();
  ASSERT_EQ(status.reply.test_state(), yorngrpc::TCS_FINISHED);
  ASSERT_EQ(status.reply.test_cluster_reply_size(), 1);
  const yorngrpc::TestClusterReply& reply = status.reply.test_cluster_reply(0);
  EXPECT_EQ(reply.test(), yorngrpc::TCT_GW_TRAFFIC);
  EXPECT_TRUE(reply.passed()) << reply.DebugString();
  EXPECT_EQ(reply.result().summary(), "GW Traffic test passed");
  // One pair in each of the looped cluster's two runs.
  EXPECT_EQ(reply.result().num_passed(), 2u);
}

}  // namespace
}  // namespace qavo::test
