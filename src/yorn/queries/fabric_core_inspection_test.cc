#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include "common.pb.h"
#include "qavoadmin.pb.h"
#include "testing/fleet/fleet_core_testing.h"
#include "yorn/queries/agent_status.h"

namespace qavo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Machine;

class InspectionTest : public test::FleetCoreTest {};

// d0-m0 answers, d0-m1 refuses connections, d0-m2 answers past the 2 s of
// an inspection, d0-m3's clock runs 3 s ahead, d0-m4 is refused its
// self-description.
TEST_F(InspectionTest, StatusesOfAgentsDownSlowAndDrifting) {
  StartFleet(5);
  ASSERT_TRUE(fleet_->StopListener(Machine(1)).has_value());
  SetFault(Machine(2), "InfoService/GetInfo", grpc::OK, milliseconds(2500));
  fleet_->model().Lock().machine(3).spec.clock_offset_seconds = 3;
  SetFault(Machine(4), "InfoService/GetInfo", grpc::PERMISSION_DENIED);

  const auto start = std::chrono::steady_clock::now();
  const AgentInspection inspection = core_->InspectAgents(Context::Background());
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));

  ASSERT_EQ(inspection.statuses.size(), 5u);
  ASSERT_EQ(inspection.infos.size(), 5u);
  const auto status = [&](int machine) { return inspection.statuses.at(AgentID(Machine(machine))); };
  const auto info = [&](int machine) { return inspection.infos.at(AgentID(Machine(machine))); };

  EXPECT_TRUE(status(0).up());
  EXPECT_EQ(status(0).last_error(), "");
  EXPECT_EQ(status(0).warnings_size(), 0);
  ASSERT_NE(info(0), nullptr);
  EXPECT_EQ(info(0)->platform(), yorngrpc::PT_QCUM_P2);

  EXPECT_FALSE(status(1).up());
  EXPECT_EQ(status(1).last_error(), "Not reachable");
  EXPECT_EQ(status(1).warnings_size(), 0);
  EXPECT_EQ(info(1), nullptr);

  EXPECT_FALSE(status(2).up());
  EXPECT_EQ(status(2).last_error(),
            "rpc error: code = DeadlineExceeded desc = (Agent d0-m2: get_info: Deadline Exceeded)");
  EXPECT_EQ(info(2), nullptr);

  EXPECT_TRUE(status(3).up());
  ASSERT_EQ(status(3).warnings_size(), 1);
  EXPECT_EQ(status(3).warnings(0), "Time drift greater than 2 seconds");
  EXPECT_NE(info(3), nullptr);

  EXPECT_FALSE(status(4).up());
  EXPECT_EQ(status(4).last_error(),
            "rpc error: code = PermissionDenied desc = (Agent d0-m4: get_info: simulated failure)");
}

// A fan-out whose 100 agents answer slowly asks them all at once and holds
// no executor slot while it waits; the inspection, and a partition query of
// other agents, still read every agent within the inspection's 2 s.
TEST_F(InspectionTest, SlowFanOutElsewhereDoesNotDelayTheInspection) {
  constexpr int kSlow = 100;
  constexpr int kMachines = kSlow + 8;
  StartFleet(kMachines);
  for (int machine = 0; machine < kSlow; ++machine) {
    SetFault(Machine(machine), "StatusService/GetNetInterfaceStatus", grpc::OK, {}, /*hang=*/true);
  }
  const Context slow_ctx = Context::Background().WithCancel();
  std::jthread slow_fan_out([&] { (void)core_->GetNetInterfaceStatus(slow_ctx); });
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        std::size_t asked = 0;
        for (int machine = 0; machine < kSlow; ++machine) {
          asked += Received(Machine(machine), "StatusService/GetNetInterfaceStatus");
        }
        return asked == kSlow;
      },
      seconds(30)));

  const AgentInspection inspection = core_->InspectAgents(Context::Background());
  const auto others = core_->GetPartitionQCUStatus(Context::Background().WithTimeout(seconds(2)),
                                                   PartitionOf({{Machine(kSlow), 0}, {Machine(kSlow + 1), 0}}));
  slow_ctx.Cancel();
  ASSERT_EQ(inspection.statuses.size(), static_cast<std::size_t>(kMachines));
  for (const auto& [id, status] : inspection.statuses) {
    EXPECT_TRUE(status.up()) << id.String() << ": " << status.last_error();
  }
  ASSERT_TRUE(others.has_value()) << others.error().message();
  EXPECT_EQ(others->size(), 2u);
}

// The inspection's own wait is made long, so that ending well before it
// shows the caller's deadline at work however slow the machine.
TEST_F(InspectionTest, ACallersShorterDeadlineWins) {
  FabricCoreTimings timings;
  timings.inspect_deadline = std::chrono::minutes(2);
  StartFleet(1, timings);
  SetFault(Machine(0), "InfoService/GetInfo", grpc::OK, milliseconds(0), /*hang=*/true);
  const auto start = std::chrono::steady_clock::now();
  const AgentInspection inspection = core_->InspectAgents(Context::Background().WithTimeout(milliseconds(100)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
  EXPECT_FALSE(inspection.statuses.at(AgentID(Machine(0))).up());
}

TEST(TimeDriftTest, WarnsAboveTwoSecondsEitherWay) {
  const struct {
    std::uint64_t agent;
    std::uint64_t local;
    bool warns;
  } cases[] = {
      {1000, 1000, false}, {1002, 1000, false}, {998, 1000, false}, {1003, 1000, true},
      {997, 1000, true},   {0, 1000, true},     {0, 2, false},      {UINT64_MAX, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckTimeDriftWarning(c.agent, c.local), c.warns ? "Time drift greater than 2 seconds" : "")
        << c.agent << " vs " << c.local;
  }
}

TEST(InspectedAgentStatusTest, AnUnreachableAgentGetsNoDriftWarningAndAReplyWithoutTimeDoes) {
  const yorngrpc::AgentStatus down = InspectedAgentStatus(nullptr, Error("refused").WithCode(grpc::UNAVAILABLE), 1000);
  EXPECT_FALSE(down.up());
  EXPECT_EQ(down.last_error(), "Not reachable");
  EXPECT_EQ(down.warnings_size(), 0);

  const yorngrpc::InfoReply no_time;
  const yorngrpc::AgentStatus up = InspectedAgentStatus(&no_time, std::nullopt, 1000);
  EXPECT_TRUE(up.up());
  ASSERT_EQ(up.warnings_size(), 1);
  EXPECT_EQ(up.warnings(0), "Time drift greater than 2 seconds");

  // An error that only wraps an unreachable agent's is told by its text.
  const yorngrpc::AgentStatus wrapped =
      InspectedAgentStatus(nullptr, Error::Wrap("outer: refused", Error("refused").WithCode(grpc::UNAVAILABLE)), 1);
  EXPECT_EQ(wrapped.last_error(), "outer: refused");

  // Any other failed call is told by its whole text, which names its code.
  const yorngrpc::AgentStatus failed = InspectedAgentStatus(nullptr, Error("boom").WithCode(grpc::INTERNAL), 1);
  EXPECT_EQ(failed.last_error(), "rpc error: code = Internal desc = boom");
}

}  // namespace
}  // namespace qavo
