// The gateway link, sync link and QCU-link training tests of a cluster run
// by qavo-server as a process, with its own waits, on a fleet of two
// QCU-link domains of two machines each served by yorn-sim as a process,
// started, followed and read through the client API.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "partition_api_testing.h"

namespace qavo::test {
namespace {

class ClusterLinkTestsTest : public PartitionApiFixture {
 protected:
  void SetUp() override {
    PartitionApiFixture::SetUp();
    InitStorage();
    ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "2", "--machines-per-domain", "2"}, false));
    ASSERT_NO_FATAL_FAILURE(LeaveFakeDiscoveryMode());
  }

  Answer<yorngrpc::TestClusterStatusReply> Status() {
    return Admin(&yorngrpc::AdminService::Stub::TestClusterStatus, yorngrpc::TestClusterStatusRequest());
  }
};

TEST_F(ClusterLinkTestsTest, EveryLinkOfAHealthyClusterPassesWithTheServersWaits) {
  ASSERT_NO_FATAL_FAILURE(StartController());
  ASSERT_NO_FATAL_FAILURE(RegisterFleet(2));
  yorngrpc::TestClusterStartRequest start;
  start.set_cluster_id("c1");
  for (const auto type : {yorngrpc::TCT_GW_LINK, yorngrpc::TCT_SYNC_LINK, yorngrpc::TCT_LINK_TRAINING}) {
    start.add_test_cluster_type(type);
  }
  const auto started_at = std::chrono::steady_clock::now();
  const Answer<yorngrpc::TestClusterStartReply> started = Admin(&yorngrpc::AdminService::Stub::TestClusterStart, start);
  ASSERT_TRUE(started.status.ok()) << started.status.error_message();

  // The sync link test alone waits 35 s for the gateway links.
  Answer<yorngrpc::TestClusterStatusReply> status = Status();
  const auto limit = started_at + std::chrono::minutes(5);
  while (status.status.ok() && status.reply.test_state() == yorngrpc::TCS_RUNNING &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    status = Status();
  }
  const auto took = std::chrono::steady_clock::now() - started_at;
  std::cout << "link tests of a 2x2 cluster took " << std::chrono::duration<double>(took).count() << " s\n";

  ASSERT_TRUE(status.status.ok()) << status.status.error_message();
  ASSERT_EQ(status.reply.test_state(), yorngrpc::TCS_FINISHED);
  EXPECT_GE(took, std::chrono::seconds(35));
  struct Expected {
    yorngrpc::TestClusterType type;
    std::string summary;
    std::uint32_t passed;
  };
  const Expected kExpected[] = {
      {yorngrpc::TCT_GW_LINK, "GW Link test passed", 4},
      {yorngrpc::TCT_SYNC_LINK, "Sync Link test passed", 8},
      {yorngrpc::TCT_LINK_TRAINING, "All Links Passed", 72},
  };
  ASSERT_EQ(status.reply.test_cluster_reply_size(), 3);
  for (int i = 0; i < 3; ++i) {
    const yorngrpc::TestClusterReply& reply = status.reply.test_cluster_reply(i);
    SCOPED_TRACE(kExpected[i].summary);
    EXPECT_EQ(reply.test(), kExpected[i].type);
    EXPECT_TRUE(reply.passed());
    EXPECT_EQ(reply.result().summary(), kExpected[i].summary);
    EXPECT_EQ(reply.result().num_passed(), kExpected[i].passed);
    EXPECT_EQ(reply.result().num_failed(), 0u);
  }
}

}  // namespace
}  // namespace qavo::test
