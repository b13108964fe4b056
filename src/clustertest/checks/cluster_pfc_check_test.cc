// The PFC settings test against a simulated fleet over real gRPC.
#include "clustertest/checks/cluster_pfc_check.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include "testing/fleet/fleet_cabling_testing.h"
#include "testing/fleet/fleet_cluster_testing.h"
#include "testing/fleet/fleet_core_testing.h"
#include "yorn-sim/control/overrides.h"

namespace qavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One domain of two machines: d0-m0 stays healthy as the control, while tests alter or break
// d0-m1, so each expectation can show both that the bad agent is caught and that the good one is
// unaffected.
class ClusterPfcCheckTest : public FleetCoreTest {
 protected:
  void SetUp() override {
    // Real discovery matters: an agent in fake discovery mode is judged on its first interface,
    // eth0, which reports no classes, and the healthy baseline would fail.
    spec_ = WithRealDiscovery(GeneratedFleet(1, 2));
    StartFleet(spec_);
    cluster_ = std::make_unique<fabric::Cluster>(FleetCluster(*core_, spec_));
  }

  Result<PfcSettingsTestResult> Test() { return TestPFCSettings(Context::Background(), *core_, *cluster_); }

  // Changes the second machine's description.
  void ChangeMachine(const std::function<void(yornsim::MachineSpec&)>& change) {
    // Starts from the machine's current description, not from spec_, so successive changes add up
    // until a test puts the original back.
    yornsim::MachineSpec machine = yornsim::MachineSpecOf(fleet_->model(), Machine(1)).value();
    change(machine);
    ASSERT_TRUE(yornsim::OverrideMachine(fleet_->model(), Machine(1), machine));
  }

  // The machine's RDMA interface.
  static yornsim::NicSpec& Rnic(yornsim::MachineSpec& machine) { return machine.nics.at(1); }

  // Kept after the start because tests restore a changed machine from it.
  yornsim::FleetSpec spec_;
  // Null until SetUp has built it from the running core; Test() dereferences it unchecked.
  std::unique_ptr<fabric::Cluster> cluster_;
};

TEST_F(ClusterPfcCheckTest, HealthyClusterPasses) {
  const Result<PfcSettingsTestResult> result = Test();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_THAT(result->passes, ElementsAre("d0-m0: all pfc classes as expected", "d0-m1: all pfc classes as expected"));
  EXPECT_THAT(result->failures, IsEmpty());
}

TEST_F(ClusterPfcCheckTest, WrongClassesAndMissingInterfacesFail) {
  struct Case {
    const char* name;
    std::function<void(yornsim::MachineSpec&)> change;
    std::string failure;
  };
  // The brace at the end closes the one opened before the interface name in each expected text.
  const std::string expected = ", expected [0 1 2 3 4 5 6 7]}";
  // Absent classes read as an empty list, whereas an interface without RDMA is not counted at all
  // and gives the count message instead.
  const Case kCases[] = {
      {"short", [](auto& m) { Rnic(m).pfc_classes = std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}; },
       "d0-m1: {ens1f0: pfc classes: got [0 1 2 3 4 5 6]" + expected},
      {"reordered", [](auto& m) { Rnic(m).pfc_classes = std::vector<uint32_t>{1, 0, 2, 3, 4, 5, 6, 7}; },
       "d0-m1: {ens1f0: pfc classes: got [1 0 2 3 4 5 6 7]" + expected},
      {"missing", [](auto& m) { Rnic(m).pfc_classes = std::nullopt; },
       "d0-m1: {ens1f0: pfc classes: got []" + expected},
      {"no RDMA interface", [](auto& m) { Rnic(m).rdma = false; }, "d0-m1: no. of rnic interfaces is 0"},
      {"fake agent judged on its first interface", [](auto& m) { m.discovery_mode = yorngrpc::DM_FAKE; },
       "d0-m1: {eth0: pfc classes: got []" + expected},
  };
  for (const Case& c : kCases) {
    ChangeMachine(c.change);
    const Result<PfcSettingsTestResult> result = Test();
    ASSERT_TRUE(result) << c.name << ": " << result.error().message();
    // One agent's failure does not end the test: d0-m0 is still reported as passed.
    EXPECT_THAT(result->passes, ElementsAre("d0-m0: all pfc classes as expected")) << c.name;
    EXPECT_THAT(result->failures, ElementsAre(c.failure)) << c.name;
    // Puts d0-m1 back as it was started. Otherwise rdma = false from one case would carry over
    // into the next.
    ChangeMachine([&](yornsim::MachineSpec& m) { m = spec_.machines[1]; });
  }
}

TEST_F(ClusterPfcCheckTest, FailedInterfaceQueryPassesUnchanged) {
  SetFault(Machine(1), "StatusService/GetPfcNetInterfaceStatus", grpc::StatusCode::CANCELLED);
  const Result<PfcSettingsTestResult> result = Test();
  // A failed query yields no partial result, although d0-m0 is healthy.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), grpc::StatusCode::CANCELLED);
}

TEST_F(ClusterPfcCheckTest, UnreadableDescriptionFailsTheTest) {
  SetFault(Machine(1), "InfoService/GetInfo", grpc::StatusCode::UNAVAILABLE);
  const Result<PfcSettingsTestResult> result = Test();
  ASSERT_FALSE(result);
  // Unlike a failed interface query, this error is reworded and names the agent.
  EXPECT_EQ(result.error().message(), "agent d0-m1: failed to get info");
}

TEST(PfcClassesTest, OnlyZeroToSevenInOrderPass) {
  EXPECT_TRUE(VerifyPfcClasses({0, 1, 2, 3, 4, 5, 6, 7}));
  // The first eight entries are right, so only a check of the length rejects this list.
  EXPECT_FALSE(VerifyPfcClasses({0, 1, 2, 3, 4, 5, 6, 7, 7}));
  EXPECT_FALSE(VerifyPfcClasses({7, 6, 5, 4, 3, 2, 1, 0}));
  // An empty list must not pass merely because it holds no wrong class.
  EXPECT_FALSE(VerifyPfcClasses({}));
}

}  // namespace
}  // namespace qavo::test
