// Reading agents' descriptions one after the other, against a simulated
// fleet over real gRPC: the order and pace of the questions, and each way
// a read ends before the last agent.
#include "clustertest/checks/agent_infos_in_turn.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <string>
#include <vector>

#include "testing/fleet/fleet_core_testing.h"

namespace qavo::test {
namespace {

class AgentInfosInTurnTest : public FleetCoreTest {
 protected:
  void SetUp() override { StartFleet(3); }

  std::size_t InfoRequests() const {
    yornsim::JournalFilter filter;
    filter.method = "InfoService/GetInfo";
    return fleet_->journal().Entries(filter).size();
  }
};

TEST_F(AgentInfosInTurnTest, EachAgentIsAskedOnlyOnceTheOneBeforeHasBeenJudged) {
  // Not the fleet's order: the read follows the ids it is given.
  const AgentIDs ids = {AgentID(Machine(2)), AgentID(Machine(0)), AgentID(Machine(1))};
  // Each judgement notes how many questions the fleet had received by then.
  std::vector<std::string> judged;
  const Result<void> read = ReadAgentInfosInTurn(
      Context::Background(), *core_, ids, [&](const AgentID& id, const yorngrpc::InfoReply& info) -> Result<ReadOn> {
        const std::string serial = yornsim::MachineSpecOf(fleet_->model(), id.String()).value().board_serial_number;
        judged.push_back(id.String() + (info.board_serial_number() == serial ? "" : " (another's description)") +
                         " after " + std::to_string(InfoRequests()));
        return ReadOn::kAskNext;
      });
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(judged, (std::vector<std::string>{"d0-m2 after 1", "d0-m0 after 2", "d0-m1 after 3"}));
  EXPECT_EQ(MachinesAsked("InfoService/GetInfo"), (std::vector<std::string>{"d0-m2", "d0-m0", "d0-m1"}));
}

TEST_F(AgentInfosInTurnTest, TheReadEndsAtTheFirstStopOrFailureBeforeTheNextAgentIsAsked) {
  struct Case {
    const char* name;
    AgentIDs ids;
    const char* refused;  // the machine whose description is refused, if any
    const char* stop_at;  // the agent at which the reader stops, if any
    const char* reject;   // the agent the reader fails, if any
    const char* error;    // null: the read succeeds
    std::vector<std::string> asked;
    std::vector<std::string> judged;
  };
  const AgentID m0(Machine(0));
  const AgentID m1(Machine(1));
  const AgentID m2(Machine(2));
  const Case kCases[] = {
      {"every agent judged",
       {m0, m1, m2},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {"d0-m0", "d0-m1", "d0-m2"},
       {"d0-m0", "d0-m1", "d0-m2"}},
      {"no agents", {}, nullptr, nullptr, nullptr, nullptr, {}, {}},
      {"the reader stops", {m0, m1, m2}, nullptr, "d0-m1", nullptr, nullptr, {"d0-m0", "d0-m1"}, {"d0-m0", "d0-m1"}},
      {"the reader fails",
       {m0, m1, m2},
       nullptr,
       nullptr,
       "d0-m1",
       "d0-m1 judged wrong",
       {"d0-m0", "d0-m1"},
       {"d0-m0", "d0-m1"}},
      {"a description is refused",
       {m0, m1, m2},
       "d0-m1",
       nullptr,
       nullptr,
       "(Agent d0-m1: get_info: simulated failure)",
       {"d0-m0", "d0-m1"},
       {"d0-m0"}},
      {"an agent is unknown",
       {m0, AgentID("ghost"), m1},
       nullptr,
       nullptr,
       nullptr,
       "agent \"ghost\" is unknown",
       {"d0-m0"},
       {"d0-m0"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fleet_->journal().Clear();
    if (c.refused != nullptr) SetFault(c.refused, "InfoService/GetInfo", grpc::StatusCode::FAILED_PRECONDITION);
    std::vector<std::string> judged;
    const Result<void> read = ReadAgentInfosInTurn(
        Context::Background(), *core_, c.ids, [&](const AgentID& id, const yorngrpc::InfoReply&) -> Result<ReadOn> {
          judged.push_back(id.String());
          if (c.reject != nullptr && id == AgentID(c.reject)) return Fail(Error(id.String() + " judged wrong"));
          return c.stop_at != nullptr && id == AgentID(c.stop_at) ? ReadOn::kStop : ReadOn::kAskNext;
        });
    if (c.refused != nullptr) {
      ASSERT_TRUE(fleet_->RemoveFault(c.refused, "InfoService/GetInfo").has_value());
    }
    EXPECT_EQ(read.has_value(), c.error == nullptr);
    if (c.error != nullptr && !read) {
      EXPECT_EQ(read.error().message(), c.error);
    }
    EXPECT_EQ(MachinesAsked("InfoService/GetInfo"), c.asked);
    EXPECT_EQ(judged, c.judged);
  }
}

// An agent's error passes through as it is: a refusal keeps its code, and
// a read stopped mid-call ends cancelled, with the next agent not asked.
TEST_F(AgentInfosInTurnTest, AnAgentsErrorKeepsItsCode) {
  const auto read_all = [](const AgentID&, const yorngrpc::InfoReply&) -> Result<ReadOn> { return ReadOn::kAskNext; };
  const AgentIDs ids = {AgentID(Machine(0)), AgentID(Machine(1))};
  SetFault(Machine(0), "InfoService/GetInfo", grpc::StatusCode::FAILED_PRECONDITION);
  const Result<void> refused = ReadAgentInfosInTurn(Context::Background(), *core_, ids, read_all);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), grpc::StatusCode::FAILED_PRECONDITION);

  SetFault(Machine(0), "InfoService/GetInfo", grpc::StatusCode::OK, {}, /*hang=*/true);
  fleet_->journal().Clear();
  const Context ctx = Context::Background().WithCancel();
  auto read = std::async(std::launch::async, [&] { return ReadAgentInfosInTurn(ctx, *core_, ids, read_all); });
  ASSERT_TRUE(WaitUntil([&] { return Received(Machine(0), "InfoService/GetInfo") == 1; }, std::chrono::seconds(30)));
  ctx.Cancel();
  ASSERT_EQ(read.wait_for(std::chrono::minutes(5)), std::future_status::ready);
  const Result<void> stopped = read.get();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(Received(Machine(1), "InfoService/GetInfo"), 0u);
}

}  // namespace
}  // namespace qavo::test
