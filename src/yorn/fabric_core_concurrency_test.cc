#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

#include "qavoadmin.pb.h"
#include "testing/fleet/fleet_core_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using test::Machine;

class RegistryConcurrencyTest : public test::FleetCoreTest {};

// Fan-outs keep running while agents are added, renamed and removed: every
// fan-out sees a consistent registry (as many replies as ids) and the
// changes are never held up by the calls.
TEST_F(RegistryConcurrencyTest, ChangesWhileFanOutsRun) {
  StartFleet(6);
  // Each reader stops when its thread is asked to, at the latest when the
  // test body ends, even through a failed assertion.
  std::vector<std::jthread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        if (r == 0) {
          const auto replies = core_->GetQCUStatus(Context::Background());
          EXPECT_EQ(replies.replies.size(), replies.ids.size());
        } else if (r == 1) {
          const AgentInspection inspection = core_->InspectAgents(Context::Background());
          EXPECT_EQ(inspection.infos.size(), inspection.statuses.size());
        } else {
          const auto cables = core_->GetPortStatusJSONParsedNoFail(Context::Background());
          (void)core_->GetAgentByID(AgentID(Machine(5)));
          (void)core_->Agents();
        }
      }
    });
  }

  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(core_->CloseAgent(AgentID(Machine(round % 6))).has_value());
    Open(Machine(round % 6));
    core_->RenameAgent(AgentID(Machine(round % 6)), AgentID("renamed"));
    core_->RenameAgent(AgentID("renamed"), AgentID(Machine(round % 6)));
  }
  readers.clear();
  EXPECT_EQ(core_->ListAgents().size(), 6u);
  core_->Close();
  EXPECT_TRUE(core_->ListAgents().empty());
}

// A fan-out waiting for a hung agent holds no lock: the registry changes at
// once, and closing the hung agent ends the fan-out's call to it.
TEST_F(RegistryConcurrencyTest, AHungFanOutDoesNotHoldUpChanges) {
  StartFleet(2);
  SetFault(Machine(0), "QcuService/GetQCUStatus", 0, {}, /*hang=*/true);
  AgentReplies<yorngrpc::QCUStatusReply> replies;
  // The deadline only bounds the test: should closing the agent not end
  // the hung call, the fan-out ends with it and the checks below fail.
  const Context bounded = Context::Background().WithTimeout(std::chrono::minutes(1));
  std::jthread fan_out([&] { replies = core_->GetQCUStatus(bounded); });
  ASSERT_TRUE(
      test::WaitUntil([&] { return Received(Machine(0), "QcuService/GetQCUStatus") > 0; }, std::chrono::seconds(30)));

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(core_->CloseAgent(AgentID(Machine(1))).has_value());
  Open(Machine(1));
  core_->RenameAgent(AgentID(Machine(1)), AgentID("renamed"));
  EXPECT_EQ(core_->ListAgents(), (AgentIDs{AgentID(Machine(0)), AgentID("renamed")}));
  ASSERT_TRUE(core_->CloseAgent(AgentID(Machine(0))).has_value());
  fan_out.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  ASSERT_EQ(replies.errors.size(), 2u);
  ASSERT_TRUE(replies.errors[0].has_value());
  EXPECT_EQ(replies.errors[0]->code(), grpc::CANCELLED);
}

}  // namespace
}  // namespace qavo
