// The QCU-link traffic test of a cluster against a simulated fleet, with
// short link-training waits, traffic runs that end at once and no waits
// between status polls: the partitions in order, each prepared and torn
// down, and the faults a partition reports without stopping the test.
#include "clustertest/traffic/cluster_traffic_check.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "testing/fleet/fleet_cluster_testing.h"
#include "testing/fleet/partition_fleet_testing.h"
#include "testing/process/env_var_testing.h"
#include "yorn-sim/control/overrides.h"

namespace qavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// StartTorus() must come before Test(), because it starts the fleet and fills `cluster_`, which
// Test() dereferences. Test() leaves the captured standard error in `progress_` for the checks
// that follow. The tests of a single partition call TestTrafficPartition() directly and use
// neither member.
class ClusterTrafficCheckTest : public PartitionFleetTest {
 protected:
  // `domains` torus domains of four machines each.
  void StartTorus(int domains) {
    yornsim::GeneratorOptions options;
    options.domains = domains;
    // At four QCUs a machine, a domain holds 16 QCUs, which is the size of each partition tested
    // here.
    options.machines_per_domain = 4;
    options.topology = yornsim::DomainTopology::kTorus;
    // A fatal failure returns only from this helper, so the tests wrap their call of StartTorus()
    // in the same macro to stop as well.
    ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
    ASSERT_NO_FATAL_FAILURE(EndTrafficRunsAtOnce());
    // Built from the same options as the running fleet, so that the machine names in the cluster
    // match the simulated machines.
    const fabric::Cluster mesh = FleetCluster(*core_, yornsim::GenerateFleet(options));
    std::vector<fabric::QcuLinkDomain> tori = mesh.QcuLinkDomains();
    // Every domain has to be changed, as a mix of meshes and tori is refused. The torus is what
    // allows the partitions that wrap from the last machine to the first.
    for (fabric::QcuLinkDomain& domain : tori) domain.topology = fabric::QcuLinkDomainTopology::TORUS;
    cluster_ = std::make_unique<fabric::Cluster>(fabric::GatewayLinkDomainTopology::LINE, std::move(tori));
  }

  Result<std::vector<TestTrafficPartitionStatus>> Test() {
    // GoogleTest allows one capture of standard error at a time, so a test that uses Test() must
    // not have a capture of its own open.
    testing::internal::CaptureStderr();
    Result<std::vector<TestTrafficPartitionStatus>> tested = TestTrafficCluster(
        Context::Background(), *log_.logger(), *core_, *cluster_, TrafficRunTimings{.poll_period = {}});
    progress_ = testing::internal::GetCapturedStderr();
    return tested;
  }

  // "d0-m2:0 .. d0-m1:3": the first and last QCU of each tested partition.
  static std::vector<std::string> Spans(const std::vector<TestTrafficPartitionStatus>& tested) {
    std::vector<std::string> spans;
    for (const TestTrafficPartitionStatus& entry : tested) {
      // Reads the first segment only, as the progress line of the tested code does.
      const std::vector<fabric::QcuID>& qcus = entry.partition.qcu_link_segments.front().qcus;
      spans.push_back(fmt::format("{} .. {} ({})", qcus.front(), qcus.back(), qcus.size()));
    }
    return spans;
  }

  // Every machine's QCUs torn down and detached.
  void ExpectEveryMachineTornDown() {
    // Goes over every machine of the fleet, not just those of one partition, so a machine left
    // attached or configured anywhere is found.
    for (const yornsim::MachineListener& machine : fleet_->Machines()) {
      EXPECT_EQ(QcuStates(machine.id), Every(kUnconfigured, kDetached)) << machine.id;
    }
  }

  std::unique_ptr<fabric::Cluster> cluster_;
  std::string progress_;
};

TEST_F(ClusterTrafficCheckTest, AHealthyTorusPassesEveryPartitionInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartTorus(2));
  const Result<std::vector<TestTrafficPartitionStatus>> tested = Test();
  ASSERT_TRUE(tested) << tested.error().message();
  // Both aligned partitions come first, then both straddling ones, because the second batch is
  // appended to the first. A straddling partition starts halfway and wraps: m2, m3, m0, m1.
  EXPECT_THAT(Spans(*tested), ElementsAre("d0-m0:0 .. d0-m3:3 (16)", "d1-m0:0 .. d1-m3:3 (16)",
                                          "d0-m2:0 .. d0-m1:3 (16)", "d1-m2:0 .. d1-m1:3 (16)"));
  for (const TestTrafficPartitionStatus& entry : *tested) {
    EXPECT_FALSE(entry.err) << entry.err->message();
    EXPECT_TRUE(entry.status.Success());
    EXPECT_THAT(entry.status.qcus, SizeIs(16));
  }
  // Partitions of a batch write their lines while running at once, so the checks look for single
  // lines and a total, not for one fixed text.
  EXPECT_THAT(progress_, HasSubstr("- Running traffic test with QCUs: [d0-m0:0 d0-m0:1 d0-m0:2 d0-m0:3 d0-m1:0 "));
  EXPECT_THAT(progress_, HasSubstr("- Running traffic test with QCUs: [d1-m2:0 d1-m2:1 "));
  // Four partitions with three lines each: the QCUs, "Configuring Partition" and "Starting
  // Traffic". One error line more would break the count of 12.
  EXPECT_EQ(std::ranges::count(progress_, '\n'), 4 * 3);
  ExpectEveryMachineTornDown();
}

TEST_F(ClusterTrafficCheckTest, AFailingQcuFailsItsPartitionsOnly) {
  ASSERT_NO_FATAL_FAILURE(StartTorus(1));
  yornsim::TrafficFault fails;
  fails.outcome = yornsim::TrafficOutcome::kFails;
  ASSERT_TRUE(yornsim::SetTrafficFault(fleet_->model(), "d0-m3", 2, fails));
  const Result<std::vector<TestTrafficPartitionStatus>> tested = Test();
  ASSERT_TRUE(tested) << tested.error().message();
  ASSERT_THAT(*tested, SizeIs(2));
  // d0-m3:2 sits at position 14 of the window and at position 6 of the
  // wrap-around partition, which starts at d0-m2.
  EXPECT_FALSE((*tested)[0].err);
  // With four QCUs a machine, d0-m3 is fourth in the window, so 3 * 4 + 2 = 14. In the order m2,
  // m3, m0, m1 it is second, so 1 * 4 + 2 = 6.
  EXPECT_THAT((*tested)[0].status.FailedQcus(), ElementsAre(14));
  EXPECT_THAT((*tested)[1].status.FailedQcus(), ElementsAre(6));
  ExpectEveryMachineTornDown();
}

TEST_F(ClusterTrafficCheckTest, AFailedConfigureIsRecordedAndCleanedUp) {
  ASSERT_NO_FATAL_FAILURE(StartTorus(1));
  // With a single domain, the aligned and the straddling partition both contain d0-m1, so this one
  // fault fails both.
  SetFault("d0-m1", "QcuService/Configure", grpc::StatusCode::INTERNAL);
  const Result<std::vector<TestTrafficPartitionStatus>> tested = Test();
  ASSERT_TRUE(tested) << tested.error().message();
  ASSERT_THAT(*tested, SizeIs(2));
  for (const TestTrafficPartitionStatus& entry : *tested) {
    ASSERT_TRUE(entry.err);
    EXPECT_EQ(entry.err->code(), grpc::StatusCode::INTERNAL);
    // The preparation ended before any traffic was started, so no status was ever filled in.
    EXPECT_THAT(entry.status.qcus, IsEmpty());
  }
  // The match spans two lines, which holds because one domain puts a single partition in each
  // batch and no other can write in between.
  EXPECT_THAT(progress_, HasSubstr("- Configuring Partition\nConfigure Failed: rpc error: code = Internal desc = "));
  EXPECT_THAT(progress_, testing::Not(HasSubstr("- Starting Traffic")));
  // Asked of a machine without a fault: a configure error anywhere keeps traffic from starting on
  // the healthy machines too.
  EXPECT_EQ(Received("d0-m0", "TrafficService/Run"), 0u);
  ExpectEveryMachineTornDown();
}

TEST_F(ClusterTrafficCheckTest, AFailedAttachEndsThePartitionAndDetachesWhatItReached) {
  ASSERT_NO_FATAL_FAILURE(StartTorus(1));
  const fabric::Partition partition = ConfigurablePartition({{"d0-m0", "d0-m1"}});
  // Machines are attached in turn, so d0-m0 is already attached when d0-m1 fails.
  SetFault("d0-m1", "QcuService/Attach", grpc::StatusCode::UNAVAILABLE);
  testing::internal::CaptureStderr();
  // The default poll period costs no time here, since the run ends before any traffic could be
  // polled.
  const TrafficRunOutcome run =
      TestTrafficPartition(Context::Background(), *log_.logger(), *core_, partition, TrafficRunTimings{});
  const std::string progress = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(run.err);
  EXPECT_EQ(run.err->code(), grpc::StatusCode::UNAVAILABLE);
  // Nothing is written ahead of the error: the line with the QCUs belongs to the cluster test, and
  // "Configuring Partition" follows only after a successful attach.
  EXPECT_THAT(progress, testing::StartsWith("Error attaching to QCUs: rpc error: code = Unavailable desc = "));
  EXPECT_EQ(Received("d0-m0", "QcuService/Configure"), 0u);
  EXPECT_EQ(QcuStates("d0-m0"), Every(kUnconfigured, kDetached));
}

TEST_F(ClusterTrafficCheckTest, APartitionOfOneQcuHasNoLinksToTest) {
  ASSERT_NO_FATAL_FAILURE(StartTorus(1));
  fabric::Partition partition = ConfigurablePartition({{"d0-m0"}});
  std::vector<fabric::QcuID>& qcus = partition.qcu_link_segments.front().qcus;
  // Keeps the first QCU of the partition's only segment, one below the minimum of two.
  qcus.erase(qcus.begin() + 1, qcus.end());
  const TrafficRunOutcome run =
      TestTrafficPartition(Context::Background(), *log_.logger(), *core_, partition, TrafficRunTimings{});
  ASSERT_TRUE(run.err);
  EXPECT_EQ(run.err->message(), "no links to test in 1 QCU partition");
  // Neither the teardown that opens a preparation nor the clean-up has run, as the count is
  // checked before either is set up.
  EXPECT_THAT(fleet_->journal().Entries({}), IsEmpty());
}

TEST_F(ClusterTrafficCheckTest, TheDebugSwitchLeavesThePartitionConfigured) {
  ASSERT_NO_FATAL_FAILURE(StartTorus(1));
  // Has to be set before the test starts, because the preparation reads the switch once, at its
  // beginning.
  const TestEnvVar debug("OVERRIDE_LINK_TUNING_DEBUG", "true");
  // One machine is enough: its four QCUs exceed the minimum of two.
  const fabric::Partition partition = ConfigurablePartition({{"d0-m0"}});
  testing::internal::CaptureStderr();
  const TrafficRunOutcome run = TestTrafficPartition(Context::Background(), *log_.logger(), *core_, partition,
                                                     TrafficRunTimings{.poll_period = {}});
  (void)testing::internal::GetCapturedStderr();
  EXPECT_FALSE(run.err) << run.err->message();
  // The switch drops only the final teardown, even after a successful run. The QCUs are still
  // detached, so the partition is left ready but unattached.
  EXPECT_EQ(QcuStates("d0-m0"), Every(kReady, kDetached));
}

}  // namespace
}  // namespace qavo::test
