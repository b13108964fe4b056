// The interface questions put to every agent in their started form, against
// a simulated fleet over real gRPC.
#include "yorn/calls/started_agent_replies.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include "testing/fleet/fleet_core_testing.h"

namespace qavo::test {
namespace {

class StartedAgentRepliesTest : public FleetCoreTest {
 protected:
  void SetUp() override { StartFleet(2); }
};

TEST_F(StartedAgentRepliesTest, BothInterfaceQuestionsAreUnderWayAtOnce) {
  SetFault(Machine(1), "StatusService/GetNetInterfaceStatus", grpc::StatusCode::OK, {}, /*hang=*/true);
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(30));
  {
    StartedAgentReplies<yorngrpc::NetInterfaceStatusReply> interfaces = core_->StartGetNetInterfaceStatus(ctx);
    StartedAgentReplies<yorngrpc::PfcNetInterfaceStatusReply> pfc = core_->StartGetPfcNetInterfaceStatus(ctx);
    // The PFC question reached the machine whose interface answer is held.
    ASSERT_TRUE(WaitUntil([&] { return Received(Machine(1), "StatusService/GetPfcNetInterfaceStatus") == 1; },
                          std::chrono::seconds(30)));
    const AgentReplies<yorngrpc::PfcNetInterfaceStatusReply> replies = pfc.Collect();
    EXPECT_EQ(replies.ids, (AgentIDs{AgentID(Machine(0)), AgentID(Machine(1))}));
    EXPECT_TRUE(replies.replies[0] && replies.replies[1]);
    // The interface replies, never collected, cancel the held call.
  }
  EXPECT_FALSE(ctx.Err().has_value());
}

TEST_F(StartedAgentRepliesTest, EachAgentKeepsItsReplyOrErrorAtItsPosition) {
  SetFault(Machine(0), "StatusService/GetPfcNetInterfaceStatus", grpc::StatusCode::UNAVAILABLE);
  const AgentReplies<yorngrpc::PfcNetInterfaceStatusReply> replies =
      core_->StartGetPfcNetInterfaceStatus(Context::Background()).Collect();
  ASSERT_EQ(replies.ids, (AgentIDs{AgentID(Machine(0)), AgentID(Machine(1))}));
  EXPECT_FALSE(replies.replies[0]);
  ASSERT_TRUE(replies.errors[0]);
  EXPECT_EQ(replies.errors[0]->code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_TRUE(replies.replies[1]);
  EXPECT_FALSE(replies.errors[1]);
}

}  // namespace
}  // namespace qavo::test
