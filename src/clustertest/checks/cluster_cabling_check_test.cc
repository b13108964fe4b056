// The cabling test against a simulated fleet over real gRPC: a healthy
// cluster, and each fault the test reports.
#include "clustertest/checks/cluster_cabling_check.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include "fabric/cabling/expected_cabling.h"
#include "testing/fleet/fleet_cabling_testing.h"
#include "testing/fleet/fleet_cluster_testing.h"
#include "testing/fleet/fleet_core_testing.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "yorn-sim/control/overrides.h"

namespace qavo::test {
namespace {

using ::testing::Each;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Runs the check on a generated fleet with real discovery. The tests pick cables by their index in
// expected_, and count on TestCablingCluster visiting the connections in that same order.
class ClusterCablingCheckTest : public FleetCoreTest {
 protected:
  void SetUp() override {
    spec_ = WithRealDiscovery(GeneratedFleet(1, 2));
    StartFleet(spec_);
    cluster_ = std::make_unique<fabric::Cluster>(FleetCluster(*core_, spec_));
    expected_ = fabric::ListExpectedOsfpConnections(*cluster_);
    // Some tests spoil two different connections, 0 and 1 or the first and the last, which needs
    // at least two.
    ASSERT_GE(expected_.size(), 2u);
  }

  Result<CablingTestResult> Test() { return TestCablingCluster(Context::Background(), *core_, *cluster_); }

  // Translates an index into expected_ to one into spec_.cables, as the two lists need not share
  // an order. A function that returns a value cannot use ASSERT, so a missing cable is recorded as
  // a failure and 0 is returned.
  std::size_t CableOf(std::size_t connection) {
    const std::optional<std::size_t> cable = CableUnder(spec_, expected_.at(connection));
    EXPECT_TRUE(cable.has_value());
    return cable.value_or(0);
  }

  // Changes nothing but the type, and at both ends, so the check meets an optical cable at x, the
  // end it examines first.
  void MakeOptical(std::size_t connection) {
    yornsim::CableRecord record = spec_.cables[CableOf(connection)].record;
    record.type = "optical";
    ASSERT_TRUE(yornsim::SetCableRecord(fleet_->model(), CableOf(connection), yornsim::CableEnds::kBoth, record));
  }

  yornsim::FleetSpec spec_;
  std::unique_ptr<fabric::Cluster> cluster_;
  std::vector<fabric::OsfpConnection> expected_;
};

// Counting the passes as well as matching their text shows that no connection was left out.
TEST_F(ClusterCablingCheckTest, HealthyClusterPassesEveryCable) {
  const Result<CablingTestResult> result = Test();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_THAT(result->failures, IsEmpty());
  EXPECT_THAT(result->passes, SizeIs(expected_.size()));
  EXPECT_THAT(result->passes, Each(EndsWith("(passed)")));
  EXPECT_EQ(result->skip_reason, "");
}

// One fault per connection: cable 0 is unplugged, cable 1 reads differently at its two ends. With
// four connections expected, that gives two failures and two passes.
TEST_F(ClusterCablingCheckTest, UnpluggedAndMismatchedCablesFail) {
  ASSERT_TRUE(yornsim::PlugCable(fleet_->model(), CableOf(0), false));
  yornsim::CableRecord other = spec_.cables[CableOf(1)].record;
  other.serial_number = "SOMETHING-ELSE";
  // The new serial number goes to one end only; set at both, the ends would agree again.
  ASSERT_TRUE(yornsim::SetCableRecord(fleet_->model(), CableOf(1), yornsim::CableEnds::kA, other));

  const Result<CablingTestResult> result = Test();
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_THAT(result->failures, SizeIs(2));
  EXPECT_THAT(result->failures, Each(EndsWith("(failed)")));
  EXPECT_THAT(result->passes, SizeIs(expected_.size() - 2));
}

// Only machine 1 sends bad data, and its name must appear in each failure, so a connection that
// does not touch it may not fail.
TEST_F(ClusterCablingCheckTest, UnparsableCableDataFailsTheAgentsConnections) {
  ASSERT_TRUE(yornsim::SetPortStatus(fleet_->model(), Machine(1), yornsim::PortStatusMode::kMalformed, "{not json"));
  const Result<CablingTestResult> result = Test();
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_THAT(result->failures, Not(IsEmpty()));
  EXPECT_THAT(result->failures, Each(HasSubstr(Machine(1) + ": failed to parse bmc gjfp response")));
}

TEST_F(ClusterCablingCheckTest, RefusedBoardControllerIsOneFailure) {
  yornsim::FaultRule rule;
  rule.machine = Machine(0);
  rule.method = "StatusService/GetPortStatus";
  rule.code = grpc::StatusCode::UNAVAILABLE;
  // The message supplies "Connection refused" but not "get_port_status", the other text the check
  // looks for; that has to come from the error wrapped around it.
  rule.message = "dial tcp 10.0.0.9:443: connect: Connection refused";
  ASSERT_TRUE(fleet_->SetFault(rule));
  const Result<CablingTestResult> result = Test();
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_THAT(result->failures, SizeIs(1));
  EXPECT_THAT(result->failures[0], testing::StartsWith("failed to connect to bmc: "));
  EXPECT_THAT(result->failures[0], HasSubstr("Connection refused"));
  EXPECT_THAT(result->passes, IsEmpty());
}

// A cancelled read lacks the refused-connection text, so it must come back as an error with its
// code intact, not as a failure in the result.
TEST_F(ClusterCablingCheckTest, OtherReadErrorsPassUnchanged) {
  SetFault(Machine(0), "StatusService/GetPortStatus", grpc::StatusCode::CANCELLED);
  const Result<CablingTestResult> result = Test();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), grpc::StatusCode::CANCELLED);
}

TEST_F(ClusterCablingCheckTest, FakeAgentsAreNotVerified) {
  // Both machines are made fake, so whichever agents a connection joins, it takes the fake-mode
  // branch and is counted as a pass.
  for (int m = 0; m < 2; ++m) {
    yornsim::MachineSpec machine = yornsim::MachineSpecOf(fleet_->model(), Machine(m)).value();
    machine.discovery_mode = yorngrpc::DM_FAKE;
    ASSERT_TRUE(yornsim::OverrideMachine(fleet_->model(), Machine(m), machine));
  }
  const Result<CablingTestResult> result = Test();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_THAT(result->failures, IsEmpty());
  EXPECT_THAT(result->passes, SizeIs(expected_.size()));
  EXPECT_THAT(result->passes, Each(std::string("skipping connection verification in fake-mode")));
}

// The optical cable is the first one visited, so the check returns before it has verified
// anything, and the reason names the x end.
TEST_F(ClusterCablingCheckTest, OpticalCableSkipsTheTest) {
  MakeOptical(0);
  const Result<CablingTestResult> result = Test();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_THAT(result->failures, IsEmpty());
  EXPECT_THAT(result->passes, IsEmpty());
  EXPECT_THAT(result->skip_reason, EndsWith(": optical cables currently not supported"));
  EXPECT_THAT(result->skip_reason, testing::StartsWith(expected_[0].x.agent_id.String() + ": OSFP"));
}

// The fault comes first and the optical cable last, so the connections between them are still
// verified. Of four, one fails, two pass and the last gives the reason.
TEST_F(ClusterCablingCheckTest, OpticalCableAfterAFailureKeepsTheFailure) {
  ASSERT_TRUE(yornsim::PlugCable(fleet_->model(), CableOf(0), false));
  MakeOptical(expected_.size() - 1);
  const Result<CablingTestResult> result = Test();
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_THAT(result->failures, SizeIs(1));
  EXPECT_THAT(result->failures[0], EndsWith("(failed)"));
  EXPECT_THAT(result->passes, SizeIs(expected_.size() - 2));
  // The connections from the optical cable on are not checked, and the
  // reason says so.
  EXPECT_THAT(result->skip_reason, EndsWith(": optical cables currently not supported"));
  // Naming the last connection shows that the check got that far and did not stop at the unplugged
  // one.
  EXPECT_THAT(result->skip_reason, testing::StartsWith(expected_.back().x.agent_id.String() + ": OSFP"));
}

// An agent registered while the cable data was being read is asked for its
// description too, not judged without one.
TEST(ClusterCablingLateAgentTest, AgentRegisteredWhileReadingIsAskedToo) {
  testing::NiceMock<MockYorn> yorn;  // lists no agent when the test starts
  CableDataResult read;
  // An agent without records is enough: being in the table is what makes the check ask for its
  // description.
  read.table[AgentID("late")] = {};
  ON_CALL(yorn, GetPortStatusJSONParsedNoFail).WillByDefault(testing::Return(read));
  // The first fetch has no ids to look up, so the single lookup expected here can only come from
  // the second fetch, made for late agents.
  EXPECT_CALL(yorn, GetAgentByID(AgentID("late")))
      .WillOnce(testing::Return(Result<AgentPtr>(Fail(Error("agent not found: late")))));
  const fabric::Cluster cluster(fabric::GatewayLinkDomainTopology::LINE, {});
  const Result<CablingTestResult> result = TestCablingCluster(Context::Background(), yorn, cluster);
  ASSERT_FALSE(result);
  // The lookup's own message is replaced by the check's wording, and the test ends before any
  // connection is considered.
  EXPECT_EQ(result.error().message(), "agent late: failed to get info");
}

}  // namespace
}  // namespace qavo::test
