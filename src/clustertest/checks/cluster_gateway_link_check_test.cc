// The gateway link test of a cluster against the simulated fleet: healthy
// looped and switched clusters, links that never come up, come up late or
// fail twice, the bring-up's errors passed on, and the links taken down
// afterwards unless GWLINK_DEBUG keeps them up.
#include "clustertest/checks/cluster_gateway_link_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <grpcpp/support/status.h>

#include "base/error/status_error.h"
#include "fabric/cabling/expected_cabling.h"
#include "testing/fleet/link_test_fleet_testing.h"
#include "testing/process/env_var_testing.h"

namespace qavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The texts carry the state of each end as well as the ports, so a mismatch shows which end was
// down. They keep the order of the statuses, which the ElementsAre checks rely on.
std::vector<std::string> GwLinkTexts(const std::vector<fabric::GatewayLinkConnectionStatus>& statuses) {
  std::vector<std::string> texts;
  for (const fabric::GatewayLinkConnectionStatus& status : statuses) texts.push_back(status.String());
  return texts;
}

// StartLinkTestFleet takes the number of domains, then the machines per domain, and must succeed
// before Run or EndsUp is called, since both work on the fleet it sets up. Starting it again
// within one test gives the next case a fleet of its own.
class GwLinkClusterTest : public LinkTestFleetTest {
 protected:
  Result<GwLinkTestResult> Run() { return TestGwLinkCluster(Context::Background(), Links(), Cluster()); }

  // Whether every gateway link end of the fleet reports its link up.
  std::vector<bool> EndsUp() {
    std::vector<bool> up;
    // Both ends of a connection are asked separately, so 2 domains of 2 machines, with 4
    // connections, give 8 entries. The list is read afresh from the cluster and does not depend on
    // what the last run returned.
    for (const fabric::GatewayLinkConnection& link : fabric::ListGatewayLinkConnections(Cluster(), true)) {
      for (const fabric::GatewayLinkPort& end : {link.x, link.y})
        up.push_back(Links().IsUp(Context::Background(), end).value());
    }
    return up;
  }
};

// Both topologies expect the same four connections in the same order, although the switched one
// goes through the per-port bring-up. EndsUp is asked after Run has returned, when the clean-up
// has already run, so a link still up here means that the disable step missed it.
TEST_F(GwLinkClusterTest, EveryConnectionOfAHealthyClusterPassesAndIsTakenDownAgain) {
  for (const auto gateway : {yornsim::GatewayTopology::kLooped, yornsim::GatewayTopology::kSwitched}) {
    SCOPED_TRACE(gateway == yornsim::GatewayTopology::kLooped ? "looped" : "switched");
    ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 2, gateway));
    const Result<GwLinkTestResult> result = Run();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_THAT(result->failed, IsEmpty());
    // Agent k of each domain to agent k of the next, and back from the last.
    EXPECT_THAT(GwLinkTexts(result->passed),
                ElementsAre("(up) d0-m0:1 -- 2:d1-m0 (up)", "(up) d0-m1:1 -- 2:d1-m1 (up)",
                            "(up) d1-m0:1 -- 2:d0-m0 (up)", "(up) d1-m1:1 -- 2:d0-m1 (up)"));
    EXPECT_THAT(EndsUp(), ::testing::Each(false));
  }
}

// With no neighbour domain the connection list is empty, yet the enable call and the clean-up step
// still run with it. The empty journal shows that neither of them sends a request to a machine for
// an empty list.
TEST_F(GwLinkClusterTest, OneDomainHasNoConnectionsAndTouchesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 2));
  const Result<GwLinkTestResult> result = Run();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result->failed, IsEmpty());
  EXPECT_THAT(result->passed, IsEmpty());
  EXPECT_THAT(fleet_->journal().Entries(), IsEmpty());
}

// Two domains of one machine have two connections, d0-m0 to d1-m0 and d1-m0 back to d0-m0. Each
// fault is set on L0 of the first machine, which only the first connection uses, so the second
// must pass in every case.
TEST_F(GwLinkClusterTest, EachConnectionIsJudgedByBothEndsStatus) {
  struct Case {
    std::string name;
    std::function<void()> fault;
    std::string failed;  // the line of d0-m0's connection, or "" when it passes
  };
  const Case kCases[] = {
      {"never up", [this] { SetGatewayLinkFault(Machine(0), "L0", yornsim::LinkBehaviour::kNeverTrains); },
       "(down) d0-m0:1 -- 2:d1-m0 (down)"},
      {"failed twice", [this] { SetGatewayLinkFault(Machine(0), "L0", yornsim::LinkBehaviour::kDegraded); },
       "(down) d0-m0:1 -- 2:d1-m0 (down)"},
      {"failed twice at one end",
       [this] {
         // This reply reports L0 as up but with two failures, and the end still counts as down:
         // the ready state alone does not pass a link. The far end on d1-m0 answers for itself and
         // stays up, hence "(down)" on the left and "(up)" on the right.
         yornsim::FaultRule rule;
         rule.machine = Machine(0);
         rule.method = "GatewayService/State";
         rule.shape.reply = R"({"gw_links": {"links": {
             "L0": {"ready": "GW_LINK_READY_STATE_UP", "link_fail_count": "2"},
             "L1": {"ready": "GW_LINK_READY_STATE_UP"}}}})";
         ASSERT_TRUE(fleet_->SetFault(rule).has_value());
       },
       "(down) d0-m0:1 -- 2:d1-m0 (up)"},
      {"up after a failed enable",
       [this] { SetGatewayLinkFault(Machine(0), "L0", yornsim::LinkBehaviour::kFailsFirstAttempts, 1); }, ""},
  };
  // The faults are stored as functions because they act on the running fleet: each one can be
  // applied only after its case's fleet has started, and before Run.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 1));
    ASSERT_NO_FATAL_FAILURE(c.fault());
    const Result<GwLinkTestResult> result = Run();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    if (c.failed.empty()) {
      EXPECT_THAT(result->failed, IsEmpty());
      EXPECT_THAT(result->passed, SizeIs(2));
    } else {
      EXPECT_THAT(GwLinkTexts(result->failed), ElementsAre(c.failed));
      EXPECT_THAT(GwLinkTexts(result->passed), ElementsAre("(up) d1-m0:1 -- 2:d0-m0 (up)"));
    }
  }
}

// Each case breaks something the bring-up reads on the first machine and expects the exact error
// text. The clean-up must run even so, because its step is arranged before the enable call is
// made.
TEST_F(GwLinkClusterTest, BringUpErrorsPassThroughAndTheLinksAreStillTakenDown) {
  struct Case {
    std::string name;
    std::function<void()> fault;
    std::string error;
  };
  const Case kCases[] = {
      {"L1 missing from the gateway status",
       [this] {
         yornsim::FaultRule rule;
         rule.machine = Machine(0);
         rule.method = "GatewayService/State";
         rule.shape.omit = {"gw_links.links[L1]"};
         ASSERT_TRUE(fleet_->SetFault(rule).has_value());
       },
       "could not find gw link ID L1 in gateway status"},
      {"eth0 missing",
       [this] {
         // The machine's description is copied, changed and put back whole, so only the NIC's name
         // differs and the lookup of eth0 finds nothing.
         yornsim::MachineSpec described = yornsim::MachineSpecOf(fleet_->model(), Machine(0)).value();
         described.nics[0].name = "eth9";
         ASSERT_TRUE(yornsim::OverrideMachine(fleet_->model(), Machine(0), described).has_value());
       },
       "could not find GW NIC eth0"},
      {"a zero MAC",
       [this] {
         // The name stays eth0 here, so the NIC is found and the error comes from its address
         // instead.
         yornsim::MachineSpec described = yornsim::MachineSpecOf(fleet_->model(), Machine(0)).value();
         described.nics[0].mac = {0, 0, 0, 0, 0, 0};
         ASSERT_TRUE(yornsim::OverrideMachine(fleet_->model(), Machine(0), described).has_value());
       },
       "could not fetch GW NIC MAC address"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 1));
    ASSERT_NO_FATAL_FAILURE(c.fault());
    const Result<GwLinkTestResult> result = Run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
    // Every end the test reached is disabled again.
    EXPECT_GT(RequestsOf("GatewayService/ConfigureGatewayLink").size(), 0u);
    // Only the last request needs checking: the clean-up follows the failed bring-up, so if it
    // ran, the final configure request is a disable.
    EXPECT_THAT(RequestsOf("GatewayService/ConfigureGatewayLink").back(), ::testing::HasSubstr("GWLCM_DISABLED"));
  }
}

// The variable is set before Run, which reads the toggle while deciding whether to arrange the
// clean-up. With no step arranged, both connections pass and all four ends are still up
// afterwards.
TEST_F(GwLinkClusterTest, GwLinkDebugLeavesTheLinksUp) {
  const TestEnvVar debug("GWLINK_DEBUG", "yes");
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 1));
  const Result<GwLinkTestResult> result = Run();
  ASSERT_TRUE(result.has_value());
  EXPECT_THAT(result->passed, SizeIs(2));
  EXPECT_THAT(EndsUp(), ::testing::Each(true));
}

// The fault covers the State call itself, so whichever step meets it first gets the error, and
// both return it as it came. The code alone would not prove that: IsStatusError also checks that
// the error is still a call status and was not wrapped in a plain one.
TEST_F(GwLinkClusterTest, AStatusReadErrorPassesThroughUnchanged) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 1));
  yornsim::FaultRule rule;
  rule.machine = Machine(0);
  rule.method = "GatewayService/State";
  rule.code = grpc::StatusCode::CANCELLED;
  rule.message = "stopped";
  ASSERT_TRUE(fleet_->SetFault(rule).has_value());
  const Result<GwLinkTestResult> result = Run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(IsStatusError(result.error()));
}

}  // namespace
}  // namespace qavo::test
