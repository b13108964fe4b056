// qavo-server as a process while a placement waits on a machine's
// attribute query, which the simulated fleet holds until the query is
// cancelled: SIGTERM ends the search with its query, the process ends
// promptly with status 0, and the creation stored nothing.
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "partition_api_testing.h"
#include "testing/process/wait_until_testing.h"

namespace qavo::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kAttributeQuery[] = "InfoService/GetQcuAttributes";

class PlacementStopTest : public PartitionApiFixture {
 protected:
  // How many attribute queries the fleet has received.
  std::size_t AttributeQueries() const {
    return nlohmann::json::parse(Control("GET", std::string("/journal?method=") + kAttributeQuery).body).size();
  }
};

TEST_F(PlacementStopTest, SigtermEndsACreationWaitingOnAMachinesAttributes) {
  InitStorage();
  ASSERT_NO_FATAL_FAILURE(
      StartFleet({"--domains", "1", "--machines-per-domain", "2", "--topology", "torus"}, /*store_agents=*/false));
  ASSERT_NO_FATAL_FAILURE(StartController());
  ASSERT_NO_FATAL_FAILURE(RegisterFleet());
  const grpc::Status allocated = CreateAllocation("al1", "c1", 8).status;
  ASSERT_TRUE(allocated.ok()) << allocated.error_message();
  for (const std::string& machine : machine_ids_) {
    const HttpAnswer held = Control(
        "POST", "/faults", nlohmann::json{{"machine", machine}, {"method", kAttributeQuery}, {"hang", true}}.dump());
    ASSERT_EQ(held.status, 200) << held.body;
  }

  yorngrpc::CreatePartitionRequest request;
  request.mutable_requirements()->set_id("p1");
  request.mutable_requirements()->set_allocation_id("al1");
  request.mutable_requirements()->set_size(4);
  yorngrpc::CreatePartitionReply reply;
  grpc::ClientContext call;
  call.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(10));
  grpc::Status ended_with;
  std::atomic<bool> ended = false;
  yorngrpc::UserService::NewStub(Insecure(SocketTarget()))
      ->async()
      ->CreatePartition(&call, &request, &reply, [&](grpc::Status status) {
        ended_with = std::move(status);
        ended = true;
      });
  ASSERT_TRUE(WaitUntil([&] { return AttributeQueries() > 0; }, seconds(30)));

  const auto signalled = std::chrono::steady_clock::now();
  server_->Signal(SIGTERM);
  const std::optional<int> status = server_->WaitFor(seconds(30));
  const auto took = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(status.has_value()) << "the server still runs 30 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server_->Stderr();
  std::cout << "the server ended " << std::chrono::duration_cast<milliseconds>(took).count() << " ms after SIGTERM\n";
  // Generous: the process's own stop takes well under a second.
  EXPECT_LT(took, seconds(10));
  ASSERT_TRUE(WaitUntil([&] { return ended.load(); }, seconds(30)));
  EXPECT_FALSE(ended_with.ok());

  EXPECT_EQ(Control("DELETE", "/faults").status, 200);
  ASSERT_NO_FATAL_FAILURE(StartController());
  const Answer<yorngrpc::ListAllPartitionsReply> stored = ListAllPartitions();
  ASSERT_TRUE(stored.status.ok()) << stored.status.error_message();
  EXPECT_EQ(stored.reply.partitions_size(), 0);
}

}  // namespace
}  // namespace qavo::test
