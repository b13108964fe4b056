// The user tool as a process while it waits for a partition operation of a
// controller served in the test: the user's interrupts reach the controller
// as one stop request and do not end the tool.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "qavouser.pb.h"
#include "server_fixture_testing.h"
#include "testing/cli/fake_controller_testing.h"
#include "testing/cli/partition_calls_testing.h"
#include "testing/process/wait_until_testing.h"

namespace qavo::test {
namespace {

using namespace std::chrono_literals;

using ToolInterruptsTest = ServerFixture;

TEST_F(ToolInterruptsTest, TwoInterruptsDuringASlowCreationStopItOnceAndTheToolLivesOn) {
  FakeController controller(FakeControllerOptions::OnSocket((work() / "qavo-server.sock").string()));
  ASSERT_TRUE(controller.started());
  controller.SetReply(kCreatePartition, yorngrpc::CreatePartitionReply());
  controller.SetReply(kGetPartitionStatus, PartitionStatusReply(yorngrpc::POS_CREATING, yorngrpc::PS_PENDING));
  controller.SetReply(kStopPartitionOperation, yorngrpc::StopPartitionOperationReply());
  controller.SetReply(kRemovePartition, yorngrpc::RemovePartitionReply());

  ProgramProcess tool(QAVO_USER_PROGRAM, {"create", "partition", "p1", "--size", "4", "--max-wait-time", "3"},
                      work().parent_path() / "out" / "tool", Setup());
  ASSERT_TRUE(WaitUntil([&] { return controller.CallsOf(kGetPartitionStatus).size() >= 1; }, 30s));
  tool.Signal(SIGINT);
  ASSERT_TRUE(WaitUntil([&] { return controller.CallsOf(kStopPartitionOperation).size() == 1; }, 30s));
  tool.Signal(SIGINT);
  tool.Signal(SIGTERM);

  const std::optional<int> status = tool.WaitFor(kProgramLimit);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_EQ(tool.Stderr(), "create partition (p1): failed: timeout exceeded for partition creation: .\n");
  EXPECT_TRUE(tool.Stdout().starts_with(std::string(kPatienceLine) + "..")) << tool.Stdout();
  EXPECT_EQ(controller.CallsOf(kStopPartitionOperation).size(), 1u);
  // The failed creation is given back.
  EXPECT_EQ(controller.CallsOf(kRemovePartition).size(), 1u);
}

}  // namespace
}  // namespace qavo::test
