// The gateway traffic test of a cluster against the simulated fleet over
// real gRPC: the pairs it tests in each run, what it leaves configured,
// the debug mode's early end, and the refusals made before any machine is
// touched.
#include "clustertest/traffic/cluster_gw_traffic_check.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include "base/error/status_error.h"
#include "testing/fleet/gw_traffic_fleet_testing.h"
#include "testing/process/env_var_testing.h"

namespace qavo::test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using yornsim::GwTrafficPhase;
using Topology = fabric::GatewayLinkDomainTopology;

// "X -- Y ok", "X -- Y failed" or "X -- Y error: <text>" for each result.
std::vector<std::string> Outcomes(const std::vector<GwTrafficRunResult>& results) {
  // Keeps the order of the results, so that a test which lists the texts also checks the run and
  // pair order.
  std::vector<std::string> texts;
  for (const GwTrafficRunResult& result : results) {
    std::string text = result.partition.x_agent.String() + " -- " + result.partition.y_agent.String();
    // The error is looked at first: a partition that ended early can carry an empty status, which
    // says nothing about its traffic.
    if (result.error) {
      text += " error: " + StatusErrorText(*result.error);
    } else {
      text += result.status.Success() ? " ok" : " failed";
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// Each test starts a simulated fleet first, then runs the whole cluster test through Test() or
// TestOutcomes(), and afterwards reads the QCU states, log events and call journal that the run
// left behind. NoPauses() supplies the timings.
class ClusterGwTrafficCheckTest : public GwTrafficFleetTest {
 protected:
  Result<std::vector<GwTrafficRunResult>> Test(const fabric::Cluster& cluster) {
    return TestGwTrafficCluster(Context::Background(), *log_.logger(), *core_, cluster, NoPauses());
  }

  std::vector<std::string> TestOutcomes(Topology topology) {
    const Result<std::vector<GwTrafficRunResult>> results = Test(FleetClusterOf(topology));
    // A plan that cannot be made is reported here without ending the test. The empty list returned
    // then also fails the caller's match, and the missing value is never read.
    EXPECT_TRUE(results) << results.error().message();
    return results ? Outcomes(*results) : std::vector<std::string>{};
  }

  // Keeps debug mode off unless a test sets the variable itself. A value inherited from the
  // environment would cut short the looped tests that expect results from both runs.
  TestEnvVar debug_{"GWLINK_DEBUG", std::nullopt};
};

TEST_F(ClusterGwTrafficCheckTest, LineTestsEveryMachinePairOnceAndTearsItDown) {
  ASSERT_NO_FATAL_FAILURE(StartGwTrafficFleet(2, 2));
  // Machines are paired by their place in the domain, m0 with m0 and m1 with m1. A line of two
  // domains has one neighbouring pair, hence one run of two machine pairs.
  EXPECT_THAT(TestOutcomes(Topology::LINE), ElementsAre("d0-m0 -- d1-m0 ok", "d0-m1 -- d1-m1 ok"));
  // One event for each of the two machine pairs.
  EXPECT_THAT(log_.Events("starting_gwtraffic"), SizeIs(2));
  for (const std::string machine : {"d0-m0", "d0-m1", "d1-m0", "d1-m1"}) {
    EXPECT_EQ(QcuStates(machine), Every(kUnconfigured, kDetached)) << machine;
  }
}

TEST_F(ClusterGwTrafficCheckTest, LoopedSwapsTheRolesInItsSecondRun) {
  ASSERT_NO_FATAL_FAILURE(StartGwTrafficFleet(2, 1));
  // The loop closes from d1 back to d0, so two domains give two runs over the same machines, with
  // X and Y exchanged.
  EXPECT_THAT(TestOutcomes(Topology::LOOPED), ElementsAre("d0-m0 -- d1-m0 ok", "d1-m0 -- d0-m0 ok"));
  // The second run's X machine sends on its first gateway port.
  EXPECT_THAT(RunCommandsSentTo(), ElementsAre("d0-m0", "d1-m0", "d1-m0", "d0-m0"));
}

TEST_F(ClusterGwTrafficCheckTest, FailedPairsAreRecordedAndTheOthersGoOn) {
  ASSERT_NO_FATAL_FAILURE(StartGwTrafficFleet(2, 2));
  // The fault stays set for the whole test. d0-m1 is the X machine of a pair in the first run and
  // the Y machine of one in the second, so one faulty QCU fails a pair in each run.
  SetGwTrafficFault("d0-m1", 2, GwTrafficPhase::kConfigure, {.state = 4, .error = "no carrier", .output = {}});
  EXPECT_THAT(TestOutcomes(Topology::LOOPED),
              ElementsAre("d0-m0 -- d1-m0 ok", "d0-m1 -- d1-m1 failed", "d1-m0 -- d0-m0 ok", "d1-m1 -- d0-m1 failed"));
  // Without debugging every partition is torn down, the failed ones too.
  EXPECT_EQ(QcuStates("d0-m1"), Every(kUnconfigured, kDetached));
}

TEST_F(ClusterGwTrafficCheckTest, DebugModeEndsAfterAFailedRunAndKeepsItsFailedPartitions) {
  ASSERT_NO_FATAL_FAILURE(StartGwTrafficFleet(2, 2));
  SetGwTrafficFault("d0-m1", 2, GwTrafficPhase::kConfigure, {.state = 4, .error = "no carrier", .output = {}});
  // Replaces the fixture's setting for this test body only. As a local it is destroyed before the
  // fixture's member, so the two settings are undone in reverse order.
  const TestEnvVar debug("GWLINK_DEBUG", "enabled");
  // Two results instead of the four that a looped cluster of this size gives: the second run is
  // not started. The healthy pair of the first run is still reported, because the pairs of a run
  // are tested together.
  EXPECT_THAT(TestOutcomes(Topology::LOOPED), ElementsAre("d0-m0 -- d1-m0 ok", "d0-m1 -- d1-m1 failed"));
  // Debug mode keeps failed pairs only; the pair that passed is torn down as usual.
  EXPECT_EQ(QcuStates("d0-m0"), Every(kUnconfigured, kDetached));
  // Both machines of the failed pair stay configured, although the fault was on d0-m1 alone. Their
  // QCUs are detached all the same.
  EXPECT_EQ(QcuStates("d0-m1"), Every(kReady, kDetached));
  EXPECT_EQ(QcuStates("d1-m1"), Every(kReady, kDetached));
}

TEST_F(ClusterGwTrafficCheckTest, PreparationFailuresAreThePartitionsErrors) {
  ASSERT_NO_FATAL_FAILURE(StartGwTrafficFleet(2, 2));
  // The fault is on the Y machine, so the preparation has already attached the QCUs of d0-m1 when
  // it fails and has something to undo.
  SetFault("d1-m1", "QcuService/Attach", grpc::UNAVAILABLE);
  EXPECT_THAT(TestOutcomes(Topology::LINE),
              ElementsAre("d0-m0 -- d1-m0 ok",
                          "d0-m1 -- d1-m1 error: rpc error: code = Unavailable desc = (Agent d1-m1: qcu_attach: "
                          "simulated failure)"));
  EXPECT_THAT(log_.Events("attach_qcus"), SizeIs(1));
  // The QCUs attached before the failure are detached again.
  EXPECT_EQ(QcuStates("d0-m1"), Every(kUnconfigured, kDetached));
}

TEST_F(ClusterGwTrafficCheckTest, PlansThatCannotBeMadeTouchNoMachine) {
  ASSERT_NO_FATAL_FAILURE(StartGwTrafficFleet(2, 2));
  const fabric::Cluster cluster = FleetClusterOf(Topology::LINE);
  std::vector<fabric::QcuLinkDomain> uneven = cluster.QcuLinkDomains();
  // Leaves one machine in the second domain against two in the first, which gives the 2 != 1
  // below.
  uneven[1] = fabric::FilterQldByAgent(uneven[1], AgentID("d1-m0"));
  std::vector<fabric::QcuLinkDomain> one_qcu_short = cluster.QcuLinkDomains();
  // Both machines stay in the domain, so the length check passes and the plan fails later, when no
  // partition of the full size can be matched.
  one_qcu_short[1].qcus.pop_back();

  struct Case {
    std::vector<fabric::QcuLinkDomain> domains;
    std::string error;
  };
  const Case kCases[] = {
      {{cluster.QcuLinkDomains()[0]}, "gwtraffic: need at least 2 qlds"},
      {uneven, "gwtraffic: qlds have different length: 2 != 1"},
      {one_qcu_short, "gwtraffic: no matching partition of size 8 found"},
  };
  for (const Case& c : kCases) {
    const Result<std::vector<GwTrafficRunResult>> results = Test(fabric::Cluster(Topology::LINE, c.domains));
    // Must end the test on a plan that was made after all, since the next line reads the error.
    ASSERT_FALSE(results) << c.error;
    EXPECT_EQ(results.error().message(), c.error);
  }
  // Checked once after all three plans: the journal covers the whole test, so a call made for any
  // of them would show here.
  EXPECT_THAT(fleet_->journal().Entries(), IsEmpty());
}

TEST_F(ClusterGwTrafficCheckTest, PartitionOfOneQcuHasNoLinkToTest) {
  ASSERT_NO_FATAL_FAILURE(StartGwTrafficFleet(2, 1));
  fabric::GwTrafficPartition pair = PairOf("d0-m0", "d1-m0");
  // Cutting takes two steps: the first drops the other segments, the second leaves a single QCU in
  // the one that remains.
  pair.partition.qcu_link_segments.resize(1);
  pair.partition.qcu_link_segments[0].qcus.erase(pair.partition.qcu_link_segments[0].qcus.begin() + 1,
                                                 pair.partition.qcu_link_segments[0].qcus.end());
  // Teardown is asked for, yet the journal below stays empty: the refusal comes before the
  // preparation and skips the clean-up too.
  const GwTrafficPairOutcome outcome =
      TestGwTrafficPartition(Context::Background(), *log_.logger(), *core_, pair, true, NoPauses());
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message(), "no links to test in 1 QCU partition");
  EXPECT_THAT(fleet_->journal().Entries(), IsEmpty());
}

}  // namespace
}  // namespace qavo::test
