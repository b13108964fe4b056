// Calls started in the asynchronous form, many at once from one thread, on
// an agent of the simulated fleet: how each ends (reply, the agent's status,
// cancellation, Close, time-out), what an ended context does, and a group
// whose first failure cancels the calls still in flight.
#include "agent/agent_connection.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/grpc_agent.h"
#include "agent/grpc_errors.h"
#include "base/task_group.h"
#include "testing/recording_logger_testing.h"
#include "testing/wait_until_testing.h"
#include "yorn-sim/test_support.h"

namespace qavo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Used both for the address the agents dial and for the fault rules; the two must name the same
// machine or the faults would not touch the calls.
constexpr std::string_view kAgentMachine = "d0-m0";
// Fault rules and the journal name methods without the leading slash and package.
constexpr std::string_view kStatusMethod = "QcuService/GetQCUStatus";
constexpr std::string_view kFinaliseMethod = "QcuService/LinkTrainingFinalise";

// The outcomes of started operations, as their completions hand them over.
template <typename T>
class Outcomes {
 public:
  Completion<T> Expect() {
    std::lock_guard lock(mu_);
    // Counted when the completion is made, not when it runs. Call Expect for every operation
    // before WaitForAll, or the wait may be satisfied too early.
    ++expected_;
    // The completion holds a bare `this` and may run on a thread of the call queue, so the
    // Outcomes object must outlive every operation it was handed to.
    return [this](Result<T> outcome) {
      std::lock_guard lock(mu_);
      outcomes_.push_back(std::move(outcome));
      // Notified with the lock held: the waiter needs the lock to return, so it cannot destroy the
      // condition variable while this call is still using it.
      ended_.notify_all();
    };
  }

  // Every outcome, once each expected one has come.
  std::vector<Result<T>> WaitForAll() {
    std::unique_lock lock(mu_);
    // With nothing expected this returns at once. After 30 seconds it records a failure and goes
    // on with whatever has arrived, so a lost completion does not hang the test.
    if (!ended_.wait_for(lock, seconds(30), [this] { return outcomes_.size() == expected_; })) {
      ADD_FAILURE() << "started operations did not end";
    }
    // A copy, in the order in which the operations ended, which need not be the order in which
    // they were started.
    return outcomes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable ended_;
  std::size_t expected_ = 0;         // guarded by mu_
  std::vector<Result<T>> outcomes_;  // guarded by mu_
};

void ExpectFailure(const Result<void>& outcome, grpc::StatusCode code, std::string_view message) {
  // A failed ASSERT leaves only this helper, not the test that called it; here it keeps error()
  // from being read on a success.
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code(), code) << outcome.error().message();
  EXPECT_EQ(outcome.error().message(), message);
}

// One simulated machine and agents named a1 that talk to it, the version
// check off.
class StartedCallTest : public testing::Test {
 protected:
  void SetUp() override {
    fleet_ = yornsim::StartFleet(yornsim::GenerateFleet({}));
    ASSERT_NE(fleet_, nullptr);
  }

  // The default of 60 seconds is longer than the 30 that WaitForAll allows, so in the cancellation
  // tests a hung call cannot pass by running into its own time-out.
  std::unique_ptr<GrpcAgent> DialledAgent(std::chrono::nanoseconds call_timeout = seconds(60)) {
    GrpcAgentOptions options;
    options.logger = log_.logger();
    options.ignore_version = true;
    options.call_timeout = call_timeout;
    auto agent = GrpcAgent::New(AgentID("a1"), fleet_->Address(kAgentMachine).value(), std::move(options));
    EXPECT_TRUE(agent.has_value());
    EXPECT_TRUE((*agent)->Dial().has_value());
    return std::move(agent).value();
  }

  // The rule covers one method on the one machine. For a hang the tests pass code 0 and no
  // message, since the call is meant to stay open until the client's side ends it.
  void SetFault(std::string_view method, int code, std::string message, bool hang = false) {
    yornsim::FaultRule rule;
    rule.machine = std::string(kAgentMachine);
    rule.method = std::string(method);
    rule.code = code;
    rule.message = std::move(message);
    rule.hang = hang;
    ASSERT_TRUE(fleet_->SetFault(std::move(rule)).has_value());
  }

  // Counts over the whole life of the fleet: entries from earlier cases of the same test are
  // included.
  std::size_t Received(std::string_view method) const {
    yornsim::JournalFilter filter;
    filter.method = std::string(method);
    return fleet_->journal().Entries(filter).size();
  }

  void WaitForCalls(std::string_view method, std::size_t count) const {
    ASSERT_TRUE(test::WaitUntil([&] { return Received(method) >= count; }, seconds(30)))
        << count << " calls of " << method << " expected";
  }

  // The QCU id is fixed at 1, which is the number in the expected "QCU 1 is not attached"; only
  // routing_id varies between requests.
  static yorngrpc::QcuLinkTrainingFinaliseRequest FinaliseRequest(std::uint32_t routing_id) {
    yorngrpc::QcuLinkTrainingFinaliseRequest request;
    request.set_qcu_hw_id(1);
    request.add_link_ids("2A");
    request.set_dnc_id(routing_id);
    return request;
  }

  test::RecordingLogger log_;
  std::unique_ptr<yornsim::Fleet> fleet_;
};

TEST_F(StartedCallTest, EachCallEndsWithItsReplyOrTheAgentsStatus) {
  const auto agent = DialledAgent();
  Outcomes<yorngrpc::QCUStatusReply> statuses;
  Outcomes<void> finalised;
  // Starts 40 calls from one thread without waiting for any, so successes and refusals overlap on
  // one connection.
  for (std::uint32_t i = 0; i < 20; ++i) {
    agent->AsyncGetQCUStatus(Context::Background(), statuses.Expect());
    // The agent refuses these itself: the QCU is not attached.
    agent->AsyncQcuLinkTrainingFinalise(Context::Background(), FinaliseRequest(i), finalised.Expect());
  }
  for (const Result<yorngrpc::QCUStatusReply>& status : statuses.WaitForAll()) {
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(status->qcus_size(), 4);
  }
  for (const Result<void>& outcome : finalised.WaitForAll()) {
    ExpectFailure(outcome, grpc::FAILED_PRECONDITION, "(Agent a1: qcu_link_training_finalise: QCU 1 is not attached)");
  }
  // All 20 refused requests are in the journal, so the refusals came from the agent and not from a
  // check on the client's side.
  EXPECT_EQ(Received(kFinaliseMethod), 20u);
  // Each is logged as a call that is waited for.
  EXPECT_EQ(log_.Events("a1_rpc_success").size(), 20u);
  // The log has the agent's bare message, while the caller sees it inside "(Agent a1: ...)": the
  // interceptor reports the status before the agent's name and the operation are added.
  const auto errors = log_.Events("a1_rpc_error");
  ASSERT_EQ(errors.size(), 20u);
  EXPECT_EQ(errors[0]["detail"]["method"], "QcuService/LinkTrainingFinalise");
  EXPECT_EQ(errors[0]["detail"]["error"], "QCU 1 is not attached");

  // Set only after the first batch has ended, so none of the 20 status calls above can meet the
  // fault.
  SetFault(kStatusMethod, grpc::UNAVAILABLE, "gone");
  Outcomes<yorngrpc::QCUStatusReply> unreachable;
  agent->AsyncGetQCUStatus(Context::Background(), unreachable.Expect());
  // Copied out of the vector, which is a temporary and gone after this statement.
  const Result<yorngrpc::QCUStatusReply> status = unreachable.WaitForAll().front();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().code(), grpc::UNAVAILABLE);
  EXPECT_EQ(status.error().message(), "(Agent a1: get_qcu_status: gone)");
  EXPECT_TRUE(IsConnectionError(status.error()));
}

// Both ways end in TryCancel on each running call. Closing fires the stop callback that every
// started call keeps on its connection, so callers see the same CANCELLED as from their own
// context.
TEST_F(StartedCallTest, CancelAndCloseEndTheCallsInFlight) {
  struct Case {
    std::string_view name;
    bool close;  // else the context is cancelled
    std::string_view status_error;
  };
  const Case kCases[] = {
      {"context cancelled", false, "(Agent a1: get_qcu_status: CANCELLED)"},
      {"agent closed", true, "(Agent a1: get_qcu_status: CANCELLED)"},
  };
  SetFault(kStatusMethod, 0, "", /*hang=*/true);
  // A running total, because the journal keeps the first case's entries: the second case has to
  // wait for 10 calls, not 5, or it would go on before its own had arrived.
  std::size_t sent = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto agent = DialledAgent();
    const Context ctx = Context::Background().WithCancel();
    Outcomes<yorngrpc::QCUStatusReply> outcomes;
    for (int i = 0; i < 5; ++i) agent->AsyncGetQCUStatus(ctx, outcomes.Expect());
    sent += 5;
    // Makes sure that all five calls are at the agent; a context cancelled earlier could end some
    // of them before they were sent.
    WaitForCalls(kStatusMethod, sent);
    if (c.close) {
      ASSERT_TRUE(agent->Close().has_value());
    } else {
      ctx.Cancel();
    }
    for (const Result<yorngrpc::QCUStatusReply>& outcome : outcomes.WaitForAll()) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().code(), grpc::CANCELLED);
      EXPECT_EQ(outcome.error().message(), c.status_error);
    }
  }
}

TEST_F(StartedCallTest, TimeOutsEndHungCalls) {
  SetFault(kStatusMethod, 0, "", /*hang=*/true);
  // In each case one bound is 200 ms and the other is 60 seconds or absent, so the shorter one
  // must win whichever side sets it. The caller sees the same error for both.
  const struct {
    std::string_view name;
    std::chrono::nanoseconds call_timeout;
    std::optional<milliseconds> caller_timeout;
  } kCases[] = {
      {"the call's time-out", milliseconds(200), std::nullopt},
      {"the caller's deadline", seconds(60), milliseconds(200)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto agent = DialledAgent(c.call_timeout);
    const Context ctx = c.caller_timeout ? Context::Background().WithTimeout(*c.caller_timeout) : Context::Background();
    Outcomes<yorngrpc::QCUStatusReply> outcomes;
    agent->AsyncGetQCUStatus(ctx, outcomes.Expect());
    const Result<yorngrpc::QCUStatusReply> outcome = outcomes.WaitForAll().front();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code(), grpc::DEADLINE_EXCEEDED);
    EXPECT_EQ(outcome.error().message(), "(Agent a1: get_qcu_status: Deadline Exceeded)");
  }
}

TEST_F(StartedCallTest, UnderAnEndedContextNothingIsSentAndTheCompletionRunsAtOnce) {
  const auto agent = DialledAgent();
  const Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  const Context expired = Context::Background().WithTimeout(std::chrono::nanoseconds(0));
  const struct {
    std::string_view name;
    Context ctx;
    grpc::StatusCode code;
    std::string_view message;
  } kCases[] = {
      {"cancelled", cancelled, grpc::CANCELLED, "(Agent a1: qcu_link_training_finalise: CANCELLED)"},
      {"deadline passed", expired, grpc::DEADLINE_EXCEEDED,
       "(Agent a1: qcu_link_training_finalise: Deadline Exceeded)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Written by the completion without a lock, which is sound only because an ended context makes
    // the completion run on this thread, before the start returns.
    std::optional<Result<void>> outcome;
    agent->AsyncQcuLinkTrainingFinalise(c.ctx, FinaliseRequest(1),
                                        [&outcome](Result<void> ended) { outcome = std::move(ended); });
    // Deliberately checked without waiting: a completion that came later from the call queue would
    // fail here.
    ASSERT_TRUE(outcome.has_value());
    ExpectFailure(*outcome, c.code, c.message);
  }
  EXPECT_EQ(Received(kFinaliseMethod), 0u);
}

TEST_F(StartedCallTest, FirstFailureInAGroupCancelsTheCallsStillInFlight) {
  // Two rules for two methods, in force together: the finalise calls hang while the status call
  // fails at once.
  SetFault(kFinaliseMethod, 0, "", /*hang=*/true);
  SetFault(kStatusMethod, grpc::ABORTED, "broken");
  const auto agent = DialledAgent();
  TaskGroup group(Context::Background());
  Outcomes<void> hung;
  for (std::uint32_t i = 0; i < 5; ++i) {
    agent->AsyncQcuLinkTrainingFinalise(group.context(), FinaliseRequest(i),
                                        [mine = hung.Expect(), done = group.Track()](Result<void> outcome) {
                                          // Passed on as a copy first, then moved to the group.
                                          // The other way round, `mine` would record a moved-from
                                          // outcome.
                                          mine(outcome);
                                          done(std::move(outcome));
                                        });
  }
  // The failing call starts only when all five are in flight, so that its failure has running
  // calls to cancel.
  WaitForCalls(kFinaliseMethod, 5);
  agent->AsyncGetQCUStatus(group.context(), [done = group.Track()](Result<yorngrpc::QCUStatusReply> status) {
    // The group takes outcomes without a value, so the reply is dropped and only success or the
    // error is passed on.
    done(status ? Result<void>() : Fail(status.error()));
  });

  const Result<void> result = group.Wait();
  // The group reports the ABORTED that came first, not one of the CANCELLED outcomes it caused.
  ExpectFailure(result, grpc::ABORTED, "(Agent a1: get_qcu_status: broken)");
  for (const Result<void>& outcome : hung.WaitForAll()) {
    ExpectFailure(outcome, grpc::CANCELLED, "(Agent a1: qcu_link_training_finalise: CANCELLED)");
  }
}

}  // namespace
}  // namespace qavo
