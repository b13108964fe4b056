// The versions test against a simulated fleet over real gRPC: consistent
// versions, a differing firmware with and without a failing power-profile
// check, a platform of another family than the cluster's; the agents asked
// one after the other, the first refusal ending the test, the inspection
// after the collection.
#include "clustertest/checks/cluster_versions_check.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/fleet/fleet_cabling_testing.h"
#include "testing/fleet/fleet_cluster_testing.h"
#include "testing/fleet/fleet_core_testing.h"
#include "yorn-sim/control/overrides.h"

namespace qavo::test {
namespace {

using fabric::ComponentID;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Ge;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;

// Start has to run before Test or the override helpers, because it launches the fleet and builds
// cluster_, which is null until then. SetFirmware and SetPlatform change the running fleet model
// only. spec_ and cluster_ stay as Start made them, so an override alters what an agent reports
// but not what the cluster expects of it.
class ClusterVersionsCheckTest : public FleetCoreTest {
 protected:
  // The fleet is started before FleetCluster is called, since the cluster is built from the
  // running core together with the spec the fleet was generated from.
  void Start(int platform = yorngrpc::PT_QCUM_P2, int machines = 2) {
    yornsim::GeneratorOptions options;
    options.machines_per_domain = machines;
    options.platform = platform;
    spec_ = WithRealDiscovery(yornsim::GenerateFleet(options));
    StartFleet(spec_);
    cluster_ = std::make_unique<fabric::Cluster>(FleetCluster(*core_, spec_));
  }

  Result<VersionsTestResult> Test() {
    return TestVersionsCluster(Context::Background(), *log_.logger(), *core_, *cluster_);
  }

  // Copies the QCU's present description and replaces only the firmware version, so its other
  // component versions still match those of its peers. The hardware id doubles as the index into
  // the machine's QCU list, and at() throws when it is out of range.
  void SetFirmware(int machine, std::uint32_t hw_id, const std::string& version) {
    yornsim::QcuOverride change;
    change.description = yornsim::MachineSpecOf(fleet_->model(), Machine(machine)).value().qcus.at(hw_id);
    change.description->firmware_version = version;
    ASSERT_TRUE(yornsim::OverrideQcu(fleet_->model(), Machine(machine), hw_id, change));
  }

  // The platform is a plain int so that a test can set a number the enum does not declare, such as
  // 42. The attributes are cleared so that none set for the former platform accompany the new one.
  // A firmware version set earlier by SetFirmware survives this call, and the differing-firmware
  // test depends on that.
  void SetPlatform(int machine, int platform) {
    yornsim::MachineSpec spec = yornsim::MachineSpecOf(fleet_->model(), Machine(machine)).value();
    spec.platform = platform;
    spec.platform_attributes.clear();
    ASSERT_TRUE(yornsim::OverrideMachine(fleet_->model(), Machine(machine), spec));
  }

  static bool Holds(const fabric::ComponentVersions& versions, ComponentID component) {
    return versions.GetByComponentID().contains(component);
  }

  yornsim::FleetSpec spec_;
  std::unique_ptr<fabric::Cluster> cluster_;
};

TEST_F(ClusterVersionsCheckTest, IdenticalMachinesAreConsistent) {
  Start();
  const Result<fabric::ComponentVersions> collected =
      CollectAllComponentVersionsInCluster(Context::Background(), *core_, *cluster_);
  ASSERT_TRUE(collected) << collected.error().message();
  // Two identical machines give eight entries, four QCUs each, in agent order. Index 1 is
  // therefore the second QCU of the first machine, the one with hardware id 1.
  EXPECT_THAT(collected->ListVersionsForComponent(ComponentID::QCUARCH), SizeIs(8));
  EXPECT_THAT(collected->ListVersionsForComponent(ComponentID::QCUARCH)[1], testing::EndsWith("(qcuHwId-1)"));
  EXPECT_THAT(collected->ListVersionsForComponent(ComponentID::PLATFORM),
              ElementsAre("d0-m0-Platform: qcum-p2", "d0-m1-Platform: qcum-p2"));

  const Result<VersionsTestResult> result = Test();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->mismatched.empty());
  // Equal component counts, together with the empty mismatched set, show that no collected
  // component was dropped on the way.
  EXPECT_EQ(result->consistent.GetUniqueComponentIDCount(), collected->GetUniqueComponentIDCount());
  EXPECT_TRUE(Holds(result->consistent, ComponentID::PLATFORM));
}

TEST_F(ClusterVersionsCheckTest, DifferingFirmwareCountsOnlyWhenPowerProfilesClash) {
  Start();
  SetFirmware(1, 0, "9.9.9");
  Result<VersionsTestResult> result = Test();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->mismatched.empty());
  // A difference that is tolerated is listed nowhere: the firmware is not mismatched, yet it is
  // not reported as consistent either.
  EXPECT_FALSE(Holds(result->consistent, ComponentID::QCUFIRMWARE));

  // The 9.9.9 firmware is still in place. What changes is that one machine is now P1 beside a P2,
  // which makes the power-profile check fail and turns the same difference into a mismatch.
  SetPlatform(1, yorngrpc::PT_QCUM_P1);
  result = Test();
  ASSERT_TRUE(result) << result.error().message();
  // A mismatched component is listed with the entries of all agents, here 2 machines times 4 QCUs,
  // and not just with the one QCU that deviates.
  EXPECT_THAT(result->mismatched.ListVersionsForComponent(ComponentID::QCUFIRMWARE), SizeIs(8));
  EXPECT_THAT(result->mismatched.ListVersionsForComponent(ComponentID::QCUFIRMWARE),
              testing::Contains("d0-m1-QCUFirmware: 9.9.9 (qcuHwId-0)"));
  EXPECT_THAT(result->mismatched.ListVersionsForComponent(ComponentID::PLATFORM), SizeIs(2));
}

TEST_F(ClusterVersionsCheckTest, PlatformOfAnotherFamilyIsOneMismatch) {
  // Every machine gets the same platform, so comparing the agents with each other finds nothing.
  // Only the comparison with the family of the QCU-link domains can fail, and it adds a single
  // entry for both agents together.
  Start(yorngrpc::PT_QCUM_P1);
  const Result<VersionsTestResult> result = Test();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_THAT(result->mismatched.ListAllVersions(),
              ElementsAre("Agents-Platform: qcum-p1 (Expected cluster platform: \"qcum-p2\")"));
  // Agreement among the agents is not enough to be consistent: a platform of the wrong family is
  // kept out of this set.
  EXPECT_FALSE(Holds(result->consistent, ComponentID::PLATFORM));
}

TEST_F(ClusterVersionsCheckTest, UnsupportedPlatformGivesNoEntryAndUndeclaredOneFails) {
  Start();
  // An unsupported platform is a declared value: the agent simply adds no platform entry and the
  // collection goes on. An undeclared number such as 42 fails the conversion and with it the whole
  // test.
  SetPlatform(1, yorngrpc::PT_UNSUPPORTED);
  Result<fabric::ComponentVersions> collected =
      CollectAllComponentVersionsInCluster(Context::Background(), *core_, *cluster_);
  ASSERT_TRUE(collected) << collected.error().message();
  EXPECT_THAT(collected->ListVersionsForComponent(ComponentID::PLATFORM), ElementsAre("d0-m0-Platform: qcum-p2"));

  SetPlatform(1, 42);
  const Result<VersionsTestResult> result = Test();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(),
              testing::HasSubstr("can't convert undefined value from grpc-platform to platform"));
}

// The versions are collected in the cluster's order, each agent asked once
// the one before has answered; the inspection's questions, to every agent
// at once, follow the last answer.
TEST_F(ClusterVersionsCheckTest, AgentsAreAskedOneAfterTheOtherAndInspectedAfterwards) {
  Start(yorngrpc::PT_QCUM_P2, 3);
  constexpr std::chrono::milliseconds kReplyDelay{100};
  for (int machine = 0; machine < 3; ++machine) {
    // A fault with status OK only delays the answer. Without the delay, requests sent together
    // could not be told from requests sent in turn.
    SetFault(Machine(machine), "InfoService/GetInfo", grpc::StatusCode::OK, kReplyDelay);
  }
  const Result<VersionsTestResult> result = Test();
  ASSERT_TRUE(result) << result.error().message();
  const std::vector<std::string> asked = MachinesAsked("InfoService/GetInfo");
  // Three requests come from the collection and three from the inspection. The assertion also
  // guards the iterator arithmetic below, which would run past the end of a shorter list.
  ASSERT_THAT(asked, SizeIs(6));
  EXPECT_THAT(std::vector<std::string>(asked.begin(), asked.begin() + 3), ElementsAre("d0-m0", "d0-m1", "d0-m2"));
  EXPECT_THAT(std::vector<std::string>(asked.begin() + 3, asked.end()),
              UnorderedElementsAre("d0-m0", "d0-m1", "d0-m2"));
  const std::vector<std::chrono::nanoseconds> gaps = GapsBetween("InfoService/GetInfo");
  // The three gaps are first to second agent, second to third, and third to the first inspection
  // request. Later gaps are left out because the inspection does not wait between agents.
  EXPECT_THAT(std::vector<std::chrono::nanoseconds>(gaps.begin(), gaps.begin() + 3), Each(Ge(kReplyDelay)));
}

TEST_F(ClusterVersionsCheckTest, TheFirstRefusalEndsTheTestBeforeTheNextAgentIsAsked) {
  Start(yorngrpc::PT_QCUM_P2, 3);
  // The middle agent refuses, so that one agent has answered before it and one is left that must
  // not be asked.
  SetFault(Machine(1), "InfoService/GetInfo", grpc::StatusCode::FAILED_PRECONDITION);
  const Result<VersionsTestResult> result = Test();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(result.error().message(), "(Agent d0-m1: get_info: simulated failure)");
  // Neither the third agent nor the inspection is asked.
  EXPECT_THAT(MachinesAsked("InfoService/GetInfo"), ElementsAre("d0-m0", "d0-m1"));
}

}  // namespace
}  // namespace qavo::test
