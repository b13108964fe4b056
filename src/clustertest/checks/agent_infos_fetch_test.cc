// Asking many agents for their descriptions at once, against a simulated
// fleet over real gRPC.
#include "clustertest/checks/agent_infos_fetch.h"

#include <gtest/gtest.h>

#include "testing/fleet/fleet_core_testing.h"

namespace qavo::test {
namespace {

class AgentInfosFetchTest : public FleetCoreTest {
 protected:
  void SetUp() override { StartFleet(2); }

  std::string SerialOf(const std::string& machine) const {
    return yornsim::MachineSpecOf(fleet_->model(), machine).value().board_serial_number;
  }
};

TEST_F(AgentInfosFetchTest, DescriptionsComeInTheOrderAsked) {
  const std::vector<Result<yorngrpc::InfoReply>> infos =
      FetchAgentInfos(Context::Background(), *core_, {AgentID(Machine(1)), AgentID("ghost"), AgentID(Machine(0))});
  ASSERT_EQ(infos.size(), 3u);
  ASSERT_TRUE(infos[0]) << infos[0].error().message();
  EXPECT_EQ(infos[0]->board_serial_number(), SerialOf(Machine(1)));
  ASSERT_FALSE(infos[1]);
  EXPECT_EQ(infos[1].error().message(), "agent \"ghost\" is unknown");
  ASSERT_TRUE(infos[2]) << infos[2].error().message();
  EXPECT_EQ(infos[2]->board_serial_number(), SerialOf(Machine(0)));
}

TEST_F(AgentInfosFetchTest, AbandonedFetchCancelsTheCallsUnderWay) {
  SetFault(Machine(1), "InfoService/GetInfo", grpc::StatusCode::OK, {}, /*hang=*/true);
  {
    // Without the cancel, this would wait for the agent's call time-out.
    // Both agents are asked; the fetch is abandoned while machine 1 hangs.
    const AgentInfosFetch fetch(Context::Background(), *core_, {AgentID(Machine(0)), AgentID(Machine(1))});
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Received(Machine(0), "InfoService/GetInfo") == 1 && Received(Machine(1), "InfoService/GetInfo") == 1;
        },
        std::chrono::seconds(30)));
  }
}

TEST_F(AgentInfosFetchTest, AgentClosedMidCallEndsItsSlotAlone) {
  SetFault(Machine(1), "InfoService/GetInfo", grpc::StatusCode::OK, {}, /*hang=*/true);
  AgentInfosFetch fetch(Context::Background(), *core_, {AgentID(Machine(0)), AgentID(Machine(1))});
  ASSERT_TRUE(WaitUntil([&] { return Received(Machine(1), "InfoService/GetInfo") == 1; }, std::chrono::seconds(30)));
  // The fetch holds the only reference left to the closed agent.
  ASSERT_TRUE(core_->CloseAgent(AgentID(Machine(1))));
  const std::vector<Result<yorngrpc::InfoReply>> infos = fetch.Collect();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_TRUE(infos[0]);
  ASSERT_FALSE(infos[1]);
  EXPECT_EQ(infos[1].error().code(), grpc::StatusCode::CANCELLED);
}

}  // namespace
}  // namespace qavo::test
