// The asynchronous forms of an agent that has no asynchronous path of its
// own: each runs the synchronous form as a task.
#include "agent/agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "testing/mocks/mock_agent_testing.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using testing::_;
using testing::NiceMock;
using testing::Property;

// An agent without asynchronous paths of its own (a fake) answers each
// started form at once with its synchronous form, on the calling thread.
TEST(AgentTest, AsynchronousFormsAnswerWithTheSynchronousOnesOnTheCallingThread) {
  NiceMock<test::MockAgent> agent(AgentID("a1"));
  const Context ctx = Context::Background().WithCancel();
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on = caller;

  yorngrpc::QCUStatusReply reply;
  reply.add_qcus()->set_qcu_hw_id(3);
  EXPECT_CALL(agent, GetQCUStatus).WillOnce([&](const Context& given) -> Result<yorngrpc::QCUStatusReply> {
    ran_on = std::this_thread::get_id();
    given.Cancel();  // the caller's context itself
    return reply;
  });
  const Result<yorngrpc::QCUStatusReply> status = Await<yorngrpc::QCUStatusReply>(
      [&](Completion<yorngrpc::QCUStatusReply> done) { agent.AsyncGetQCUStatus(ctx, std::move(done)); });
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->qcus(0).qcu_hw_id(), 3u);
  EXPECT_EQ(ran_on, caller);
  EXPECT_TRUE(ctx.Done());

  EXPECT_CALL(agent, QcuLinkTrainingFinalise(_, Property(&yorngrpc::QcuLinkTrainingFinaliseRequest::dnc_id, 7u)))
      .WillOnce(testing::Return(Fail(Error("refused"))));
  yorngrpc::QcuLinkTrainingFinaliseRequest request;
  request.set_dnc_id(7);
  const Result<void> finalised = Await<void>([&](Completion<void> done) {
    agent.AsyncQcuLinkTrainingFinalise(Context::Background(), request, std::move(done));
  });
  ASSERT_FALSE(finalised.has_value());
  EXPECT_EQ(finalised.error().message(), "refused");

  EXPECT_CALL(agent, QcuReset).WillOnce(testing::Return(true));
  const Result<bool> more =
      Await<bool>([&](Completion<bool> done) { agent.AsyncQcuReset(Context::Background(), {}, std::move(done)); });
  ASSERT_TRUE(more.has_value());
  EXPECT_TRUE(*more);
}

}  // namespace
}  // namespace qavo
