// The synchronous forms of the agent operations: each starts the operation's
// started form and waits for its outcome, however and wherever it ends.
#include "agent/agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/mocks/mock_agent_testing.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using testing::_;
using testing::NiceMock;
using testing::Property;

yorngrpc::QCUStatusReply StatusOfQcu(std::uint32_t hw_id) {
  yorngrpc::QCUStatusReply reply;
  reply.add_qcus()->set_qcu_hw_id(hw_id);
  return reply;
}

// A fake that answers at once, on the calling thread: the synchronous form
// hands the started form the caller's own context and returns the value or
// error its completion received.
TEST(AgentTest, SynchronousFormsReturnWhatTheStartedFormsAnswerOnTheCallingThread) {
  NiceMock<test::MockAgent> agent(AgentID("a1"));
  const Context ctx = Context::Background().WithCancel();
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;

  EXPECT_CALL(agent, AsyncGetQCUStatus).WillOnce([&](const Context& given, Completion<yorngrpc::QCUStatusReply> done) {
    ran_on = std::this_thread::get_id();
    given.Cancel();  // the caller's context itself
    done(StatusOfQcu(3));
  });
  const Result<yorngrpc::QCUStatusReply> status = agent.GetQCUStatus(ctx);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->qcus(0).qcu_hw_id(), 3u);
  EXPECT_EQ(ran_on, caller);
  EXPECT_TRUE(ctx.Done());

  EXPECT_CALL(agent,
              AsyncQcuLinkTrainingFinalise(_, Property(&yorngrpc::QcuLinkTrainingFinaliseRequest::dnc_id, 7u), _))
      .WillOnce(test::Answer(Fail(Error("refused"))));
  yorngrpc::QcuLinkTrainingFinaliseRequest request;
  request.set_dnc_id(7);
  const Result<void> finalised = agent.QcuLinkTrainingFinalise(Context::Background(), request);
  ASSERT_FALSE(finalised.has_value());
  EXPECT_EQ(finalised.error().message(), "refused");

  EXPECT_CALL(agent, AsyncQcuReset).WillOnce(test::Answer(true));
  const Result<bool> more = agent.QcuReset(Context::Background(), {});
  ASSERT_TRUE(more.has_value());
  EXPECT_TRUE(*more);
}

// A machine whose status query is answered by a thread of its own, a
// moment after the query was started.
class LateAnsweringAgent : public test::MockAgent {
 public:
  using MockAgent::MockAgent;

  void AsyncGetQCUStatus(const Context&, Completion<yorngrpc::QCUStatusReply> done) override {
    answerer_ = std::jthread([done = std::move(done)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done(StatusOfQcu(5));
    });
  }

 private:
  std::jthread answerer_;
};

// The synchronous form waits for an outcome that another thread hands over
// after the started form has returned.
TEST(AgentTest, SynchronousFormWaitsForAnOutcomeFromAnotherThread) {
  NiceMock<LateAnsweringAgent> agent(AgentID("a1"));
  for (int round = 0; round < 3; ++round) {
    const Result<yorngrpc::QCUStatusReply> status = agent.GetQCUStatus(Context::Background());
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(status->qcus_size(), 1);
    EXPECT_EQ(status->qcus(0).qcu_hw_id(), 5u);
  }
}

}  // namespace
}  // namespace qavo
