// qavo-server as a process while a handler hangs in an agent call of a
// simulated fleet (every agent method hangs) and holds the service lock:
// the calls waiting behind it hold no thread of the server, the version
// query is answered throughout, each waiting call ends at its own deadline,
// and SIGTERM ends the process promptly with every call, the server closing
// the connections before any call ends.
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet_server_testing.h"
#include "qavoadmin.grpc.pb.h"
#include "qavodiag.grpc.pb.h"
#include "testing/process/wait_until_testing.h"
#include "version.grpc.pb.h"

namespace qavo::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// How many threads the process `pid` runs at this moment.
std::size_t ThreadsOf(pid_t pid) {
  std::error_code error;
  const std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) return 0;
  return static_cast<std::size_t>(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

class ServerStopTest : public FleetServerFixture {
 protected:
  // Every call ends before its context goes.
  void TearDown() override {
    if (hung_started_) hung_context_.TryCancel();
    for (const auto& context : contexts_) context->TryCancel();
    EXPECT_TRUE(WaitUntil(
        [&] { return hung_ended_.load() == hung_started_ && waited_.load() == static_cast<int>(contexts_.size()); },
        seconds(30)));
    FleetServerFixture::TearDown();
  }

  // A fleet whose every agent method hangs, and a server on its socket whose
  // handler of `GetQcuStatus` is in the agent calls, holding the service lock.
  void StartWithAHungHandler() {
    ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "1", "--machines-per-domain", "2", "--topology", "torus"}));
    server_ = StartServer({"--local-sock-only"});
    ASSERT_NE(server_, nullptr);
    for (const std::string& machine : machine_ids_) {
      const HttpAnswer set =
          Control("POST", "/faults", nlohmann::json{{"machine", machine}, {"method", "*"}, {"hang", true}}.dump());
      ASSERT_EQ(set.status, 200) << set.body;
    }
    const auto journal_size = [&] { return nlohmann::json::parse(Control("GET", "/journal").body).size(); };
    const std::size_t journal_before = journal_size();
    channel_ = Insecure(SocketTarget());
    hung_context_.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(10));
    hung_started_ = true;
    yorngrpc::DiagService::NewStub(channel_)->async()->GetQcuStatus(&hung_context_, &hung_request_, &hung_reply_,
                                                                    [&](grpc::Status status) {
                                                                      hung_status_ = std::move(status);
                                                                      hung_ended_ = true;
                                                                    });
    // The handler is in the agent calls once the fleet has received one.
    ASSERT_TRUE(WaitUntil([&] { return journal_size() > journal_before; }, seconds(30)));
  }

  // Starts `count` ListAgents calls, the first with its deadline `first`
  // away, each of the others 1 ms after the one before.
  void StartWaitingCalls(int count, std::chrono::system_clock::duration first) {
    const auto stub = yorngrpc::AdminService::NewStub(channel_);
    const auto first_deadline = std::chrono::system_clock::now() + first;
    statuses_.resize(static_cast<std::size_t>(count));
    ends_.resize(static_cast<std::size_t>(count));
    deadlines_.resize(static_cast<std::size_t>(count));
    replies_.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      deadlines_[at] = first_deadline + milliseconds(i);
      contexts_.push_back(std::make_unique<grpc::ClientContext>());
      contexts_.back()->set_deadline(deadlines_[at]);
      stub->async()->ListAgents(contexts_.back().get(), &list_request_, &replies_[at], [this, at](grpc::Status status) {
        statuses_[at] = std::move(status);
        ends_[at] = std::chrono::system_clock::now();
        ++waited_;
      });
    }
  }

  // Starts `count` waiting calls with 30 s to go, and returns once the
  // server has them: a version query answered on the same connection after
  // them shows it.
  void StartCallsThatWaitAtTheServer(int count) {
    StartWaitingCalls(count, seconds(30));
    const std::unique_ptr<grpc::ClientContext> context = CallContext();
    yorngrpc::VersionReply reply;
    ASSERT_TRUE(yorngrpc::VersionService::NewStub(channel_)->GetVersion(context.get(), {}, &reply).ok());
    EXPECT_EQ(waited_.load(), 0);
  }

  std::unique_ptr<ProgramProcess> server_;
  std::shared_ptr<grpc::Channel> channel_;
  grpc::ClientContext hung_context_;
  const yorngrpc::DiagGetQcuStatusRequest hung_request_;
  yorngrpc::DiagGetQcuStatusReply hung_reply_;
  const yorngrpc::ListAgentsRequest list_request_;
  std::vector<std::unique_ptr<grpc::ClientContext>> contexts_;
  std::vector<yorngrpc::ListAgentsReply> replies_;
  std::vector<grpc::Status> statuses_;
  std::vector<std::chrono::system_clock::time_point> deadlines_;
  std::vector<std::chrono::system_clock::time_point> ends_;
  bool hung_started_ = false;
  grpc::Status hung_status_;  // once hung_ended_
  std::atomic<bool> hung_ended_ = false;
  std::atomic<int> waited_ = 0;  // the waiting calls that have ended
};

TEST_F(ServerStopTest, CallsWaitingBehindAHungAgentHoldNoThreadAndEachEndsAtItsOwnDeadline) {
  ASSERT_NO_FATAL_FAILURE(StartWithAHungHandler());
  const std::size_t threads_before = ThreadsOf(server_->pid());
  constexpr int kWaiting = 2000;
  StartWaitingCalls(kWaiting, seconds(3));

  std::size_t most_threads = 0;
  int versions = 0;
  const auto version = yorngrpc::VersionService::NewStub(channel_);
  ASSERT_TRUE(WaitUntil(
      [&] {
        most_threads = std::max(most_threads, ThreadsOf(server_->pid()));
        const std::unique_ptr<grpc::ClientContext> context = CallContext();
        yorngrpc::VersionReply reply;
        const grpc::Status answered = version->GetVersion(context.get(), {}, &reply);
        EXPECT_TRUE(answered.ok()) << answered.error_message();
        ++versions;
        return waited_.load() == kWaiting;
      },
      std::chrono::minutes(2)));
  EXPECT_GT(versions, 1);
  // gRPC's own pools grow with the machine's cores, never with the calls.
  EXPECT_LE(most_threads, threads_before + 32) << "threads before the waiting calls: " << threads_before;
  std::cout << "server threads: " << threads_before << " before the waiting calls, at most " << most_threads
            << " while " << kWaiting << " waited\n";

  // The server reckons deadlines from a clock that gRPC reads once for many
  // calls, so under this load a call may end a little early; none ends long
  // before its own deadline.
  std::chrono::system_clock::duration earliest{};
  for (std::size_t i = 0; i < statuses_.size(); ++i) {
    EXPECT_EQ(statuses_[i].error_code(), grpc::StatusCode::DEADLINE_EXCEEDED)
        << i << ": " << statuses_[i].error_message();
    earliest = std::max(earliest, deadlines_[i] - ends_[i]);
  }
  EXPECT_LT(earliest, seconds(1));
}

TEST_F(ServerStopTest, SigtermWithAHungHandlerAndWaitingCallsEndsTheProcessPromptly) {
  ASSERT_NO_FATAL_FAILURE(StartWithAHungHandler());
  constexpr int kWaiting = 50;
  ASSERT_NO_FATAL_FAILURE(StartCallsThatWaitAtTheServer(kWaiting));

  const auto signalled = std::chrono::steady_clock::now();
  server_->Signal(SIGTERM);
  const std::optional<int> status = server_->WaitFor(seconds(30));
  const auto took = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(status.has_value()) << server_->Stderr();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server_->Stderr();
  std::cout << "the server ended " << std::chrono::duration_cast<milliseconds>(took).count() << " ms after SIGTERM\n";
  // Generous: the process's own stop takes well under a second.
  EXPECT_LT(took, seconds(10));
  EXPECT_TRUE(WaitUntil([&] { return waited_.load() == kWaiting && hung_ended_.load(); }, seconds(30)));
  for (const grpc::Status& waited : statuses_) EXPECT_FALSE(waited.ok());
}

// The server closes its connections at once at SIGTERM: a call that waits
// for the service lock sees the connection go, as the call holding the lock
// does, rather than an error of the server's making, and the server says
// it stops before it records any call's failure.
TEST_F(ServerStopTest, SigtermEndsACallWaitingForTheLockAsUnavailableAfterStopping) {
  ASSERT_NO_FATAL_FAILURE(StartWithAHungHandler());
  constexpr int kWaiting = 3;
  ASSERT_NO_FATAL_FAILURE(StartCallsThatWaitAtTheServer(kWaiting));

  EXPECT_EQ(Stop(*server_), 0) << server_->Stderr();
  ASSERT_TRUE(WaitUntil([&] { return waited_.load() == kWaiting && hung_ended_.load(); }, seconds(30)));
  EXPECT_EQ(hung_status_.error_code(), grpc::StatusCode::UNAVAILABLE) << hung_status_.error_message();
  for (const grpc::Status& waited : statuses_) {
    EXPECT_EQ(waited.error_code(), grpc::StatusCode::UNAVAILABLE) << waited.error_message();
  }

  // The calls that waited are refused before their handler runs, as the
  // lock is held throughout; every failure comes after "stopping".
  const std::vector<nlohmann::json> records = Records(server_->Stdout());
  const auto is_failure = [](const nlohmann::json& record) {
    const std::string event = record.value("ev", "");
    return event == "rpc_authorization_failed" || event.find(" failed. Error: ") != std::string::npos;
  };
  const auto stopping =
      std::ranges::find_if(records, [](const nlohmann::json& record) { return record.value("ev", "") == "stopping"; });
  ASSERT_NE(stopping, records.end()) << server_->Stdout();
  EXPECT_EQ(std::count_if(records.begin(), stopping, is_failure), 0) << server_->Stdout();
  EXPECT_GE(std::count_if(stopping, records.end(), is_failure), kWaiting) << server_->Stdout();
}

}  // namespace
}  // namespace qavo::test
