// qavo-server as a process stopped by SIGTERM while a handler hangs in an
// agent call of a simulated fleet and other calls wait for the service lock
// behind it: the process ends promptly, and the calls end with it.
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet_server_testing.h"
#include "qavoadmin.grpc.pb.h"
#include "qavodiag.grpc.pb.h"
#include "testing/wait_until_testing.h"

namespace qavo::test {
namespace {

class ServerStopTest : public FleetServerFixture {};

TEST_F(ServerStopTest, SigtermWithAHungHandlerAndWaitingCallsEndsTheProcessPromptly) {
  ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "1", "--machines-per-domain", "2", "--topology", "torus"}));
  const std::unique_ptr<ProgramProcess> server = StartServer({"--local-sock-only"});
  ASSERT_NE(server, nullptr);
  for (const std::string& machine : machine_ids_) {
    const HttpAnswer set = Control("POST", "/faults",
                                   nlohmann::json{{"machine", machine}, {"method", "*"}, {"hang", true}}.dump());
    ASSERT_EQ(set.status, 200) << set.body;
  }
  const auto journal_size = [&] { return nlohmann::json::parse(Control("GET", "/journal").body).size(); };
  const std::size_t journal_before = journal_size();

  const auto channel = Insecure(SocketTarget());
  const auto diag = yorngrpc::DiagService::NewStub(channel);
  const auto admin = yorngrpc::AdminService::NewStub(channel);
  constexpr int kWaiting = 50;
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
  std::atomic<int> ended = 0;
  yorngrpc::DiagGetQcuStatusReply hung_reply;
  contexts.push_back(CallContext());
  diag->async()->GetQcuStatus(contexts.back().get(), {}, &hung_reply, [&](grpc::Status) { ++ended; });
  // The handler is in the agent call once the fleet has received it.
  ASSERT_TRUE(WaitUntil([&] { return journal_size() > journal_before; }, std::chrono::seconds(30)));
  std::vector<yorngrpc::ListAgentsReply> replies(kWaiting);
  for (int i = 0; i < kWaiting; ++i) {
    contexts.push_back(CallContext());
    admin->async()->ListAgents(contexts.back().get(), {}, &replies[i], [&](grpc::Status) { ++ended; });
  }

  const auto signalled = std::chrono::steady_clock::now();
  server->Signal(SIGTERM);
  const std::optional<int> status = server->WaitFor(std::chrono::seconds(30));
  const auto took = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(status.has_value()) << server->Stderr();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server->Stderr();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_TRUE(WaitUntil([&] { return ended.load() == kWaiting + 1; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace qavo::test
