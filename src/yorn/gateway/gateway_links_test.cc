/*
 * Runs gateway link bring-up and take-down against a simulated fleet and checks the outcome three
 * ways: the returned value, the requests the machines received and the events logged. A test first
 * calls Start, which generates the fleet and empties its journal, then may plant a fault, and then
 * drives a GatewayLinks built over the fixture's core, log and retry counter. Links that run out
 * of attempts come back as a count, while agent errors and cancels come back as errors, and the
 * tests keep the two apart. Timings are in milliseconds so that exhausted attempts stay cheap;
 * some tests stretch one value to show that a wait was cut short.
 */
#include "yorn/gateway/gateway_links.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/async/executor.h"
#include "testing/fleet/fleet_core_testing.h"
#include "testing/process/env_var_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn-sim/control/journal.h"

namespace qavo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// With these values a connection that stays down is polled about every 5 ms for 40 ms per attempt,
// so ten attempts take roughly 400 ms. A port gets 200 ms per attempt, roughly two seconds in all.
GatewayLinkTimings FastTimings() {
  return {.max_bringup_attempts = 10,
          .port_up_timeout = 200ms,
          .connection_up_timeout = 40ms,
          .poll_period = 5ms,
          .settle_wait = 1ms};
}

// Drops the value and keeps the error, so that operations with different result types fit one
// table of Result<void>.
template <typename T>
Result<void> WithoutValue(const Result<T>& result) {
  if (!result) return Fail(result.error());
  return {};
}

// Machine k of domain d of a generated fleet of qcum-p2 machines, one per
// domain unless said otherwise, its agent asked for its self-description
// so that its platform is known.
class GatewayLinksTest : public test::FleetCoreTest {
 protected:
  // Must run before anything that touches core_ or fleet_ in a test. A failed ASSERT in here
  // returns from Start alone, and the test body goes on.
  void Start(int domains, yornsim::GatewayTopology topology = yornsim::GatewayTopology::kLooped) {
    yornsim::GeneratorOptions options;
    options.domains = domains;
    options.gateway_topology = topology;
    FabricCoreTimings timings;
    timings.gateway_links = FastTimings();
    StartFleet(yornsim::GenerateFleet(options), timings);
    for (const yornsim::MachineListener& machine : fleet_->Machines()) {
      ASSERT_TRUE(core_->GetAgentByID(AgentID(machine.id)).value()->GetInfo(Context::Background()).has_value());
    }
    // The GetInfo calls above are in the journal too; clearing it lets tests compare the full
    // request list and exact counts from zero.
    fleet_->journal().Clear();
  }

  // Builds a new object at each call over the same core, log and counter, so retries and events
  // add up across calls within one test.
  GatewayLinks Links() const { return GatewayLinks(*core_, *log_.logger(), retries_, FastTimings()); }

  // The cable from L0 (cage 9) of domain `from`'s machine to L1 (cage 10)
  // of domain `to`'s.
  fabric::GatewayLinkConnection Cable(int from, int to) const {
    // Link IDs count from 0 but the text forms count from 1: Cable(0, 1) reads "d0-m0:1 --
    // 2:d1-m0" in events and "d0-m0:1 - d1-m0:2" as the counter label.
    return fabric::MakeGatewayLinkConnectionWithDefaultL2Config(DetailsOf(Name(from)), "L0", DetailsOf(Name(to)), "L1",
                                                                true);
  }

  static std::string Name(int domain) { return "d" + std::to_string(domain) + "-m0"; }

  // Every request the fleet received but the status reads, as "machine
  // method request".
  std::vector<std::string> Requests() const {
    std::vector<std::string> requests;
    for (const yornsim::JournalEntry& entry : fleet_->journal().Entries()) {
      // The number of status reads depends on how many polls fit into a wait, so keeping them
      // would make the exact request lists vary from run to run.
      if (entry.method == "GatewayService/State") continue;
      requests.push_back(entry.machine + " " + entry.method + " " + yornsim::Journal::ToJson(entry)["request"].dump());
    }
    return requests;
  }

  // The attempts value matters to kFailsFirstAttempts: 2 makes the first two attempts fail and the
  // third succeed. The kNeverTrains tests leave it at 0.
  void SetLinkFault(int domain, const std::string& link, yornsim::LinkBehaviour behaviour, std::uint32_t attempts = 0) {
    yornsim::LinkFault fault;
    fault.behaviour = behaviour;
    fault.attempts = attempts;
    ASSERT_TRUE(yornsim::SetGatewayLinkFault(fleet_->model(), Name(domain), link, fault).has_value());
  }

  // The label must be the one the bring-up counted under: PairLabel() for a connection, the port's
  // text form for a port.
  double Retries(const std::string& label) const { return retries_->WithLabelValues({label}).Value(); }

  // The counter goes up once for each attempt that ends with the link still down, not for each
  // attempt. It is optional: BringUp checks the pointer before counting, and some tests pass
  // nullptr.
  std::shared_ptr<metrics::CounterVec> retries_ = std::make_shared<metrics::CounterVec>(
      metrics::MetricInfo{"gw_link_retries", "Test counter."}, std::vector<std::string>{"link"});
};

TEST_F(GatewayLinksTest, AConnectionComesUpWithEachEndAddressingTheOther) {
  Start(2);
  const fabric::GatewayLinkConnection cable = Cable(0, 1);
  // The first flag chooses up (true) or down (false), the second chooses port by port (true) or
  // whole connections (false). The value returned is how many failed to come up.
  EXPECT_EQ(Links().EnableGwLinkConnections(Context::Background(), {cable}, true, false), 0u);

  // d0-m0's eth0 is 02:5a:00:00:00:00, d1-m0's 02:5a:00:00:01:00: upper
  // part 0x025a, lower parts 0 + 1 for L0 and 0x100 + 2 for L1.
  const std::string x_config =
      R"({"gw_links":{"L0":{"fec":"GWL_FEC_ENABLED","l2_config":{"local_mac_lower":1,"local_mac_upper":602,)"
      R"("remote_mac_lower":258,"remote_mac_upper":602,"vlan_id":10},"mode":"GWLCM_CONFIGURED","packetized_sync":true}}})";
  // Mirror of x_config: this end's local pair is the other end's remote pair. The upper part
  // 0x025a is 602 in decimal, and the lower part 0x100 + 2 is 258.
  const std::string y_config =
      R"({"gw_links":{"L1":{"fec":"GWL_FEC_ENABLED","l2_config":{"local_mac_lower":258,"local_mac_upper":602,)"
      R"("remote_mac_lower":1,"remote_mac_upper":602,"vlan_id":10},"mode":"GWLCM_CONFIGURED","packetized_sync":true}}})";
  // ElementsAre checks order and total, so one extra request fails the test. Each step reaches
  // both ends before the next begins, both interface reads come before the first configuration,
  // and a port status read precedes each configuration because the FEC setting depends on the
  // cable.
  EXPECT_THAT(
      Requests(),
      ElementsAre(R"(d0-m0 GatewayService/ConfigureGatewayLink {"gw_links":{"L0":{"mode":"GWLCM_DISABLED"}}})",
                  R"(d1-m0 GatewayService/ConfigureGatewayLink {"gw_links":{"L1":{"mode":"GWLCM_DISABLED"}}})",
                  "d0-m0 StatusService/GetNetInterfaceStatus {}", "d1-m0 StatusService/GetNetInterfaceStatus {}",
                  R"(d0-m0 StatusService/GetPortStatus {"request_type":"PORTS_BY_JSON"})",
                  "d0-m0 GatewayService/ConfigureGatewayLink " + x_config,
                  R"(d1-m0 StatusService/GetPortStatus {"request_type":"PORTS_BY_JSON"})",
                  "d1-m0 GatewayService/ConfigureGatewayLink " + y_config,
                  R"(d0-m0 GatewayService/ConfigureGatewayLink {"gw_links":{"L0":{"mode":"GWLCM_ENABLED"}}})",
                  R"(d1-m0 GatewayService/ConfigureGatewayLink {"gw_links":{"L1":{"mode":"GWLCM_ENABLED"}}})",
                  R"(d0-m0 GatewayService/ConfigureGatewayLinkSoftReset {"state":{"L0":"ASSERT"}})",
                  R"(d1-m0 GatewayService/ConfigureGatewayLinkSoftReset {"state":{"L1":"ASSERT"}})",
                  R"(d0-m0 GatewayService/ConfigureGatewayLinkSoftReset {"state":{"L0":"DEASSERT"}})",
                  R"(d1-m0 GatewayService/ConfigureGatewayLinkSoftReset {"state":{"L1":"DEASSERT"}})"));
  EXPECT_EQ(Links().IsUp(Context::Background(), cable), true);
  EXPECT_THAT(log_.Events("gwlink_bringup_success_with_retries"), IsEmpty());
  EXPECT_THAT(log_.Events("gwlink_cable_data_not_found"), IsEmpty());
  // The link came up at the first attempt, so nothing was counted.
  EXPECT_EQ(Retries(cable.PairLabel()), 0);
}

// BringUp counts an attempt whether or not it succeeds but increments the metric just for failed
// ones: two failures and a success give attempts 3 and a counter of 2.
TEST_F(GatewayLinksTest, AConnectionThatComesUpAtItsThirdAttempt) {
  Start(2);
  SetLinkFault(1, "L1", yornsim::LinkBehaviour::kFailsFirstAttempts, 2);
  const fabric::GatewayLinkConnection cable = Cable(0, 1);
  const GatewayLinkBringUp outcome = Links().ResetAndBringUp(Context::Background(), cable);
  EXPECT_TRUE(outcome.up);
  EXPECT_EQ(outcome.attempts, 3u);
  EXPECT_FALSE(outcome.error.has_value());
  EXPECT_EQ(Retries("d0-m0:1 - d1-m0:2"), 2);
  const auto warned = log_.Events("gwlink_bringup_success_with_retries");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["sv"], "warn");
  // The event carries the number of attempts, 3, not the 2 failures held by the counter.
  EXPECT_EQ(warned[0]["detail"]["retries_count"], "3");
  EXPECT_EQ(warned[0]["detail"]["gwlink"], "d0-m0:1 -- 2:d1-m0");
  // The addresses were derived once, at the first attempt.
  EXPECT_EQ(Received(Name(0), "StatusService/GetNetInterfaceStatus"), 1u);
  // The soft reset runs once, after the link is up, and is two requests: assert, then deassert.
  EXPECT_EQ(Received(Name(1), "GatewayService/ConfigureGatewayLinkSoftReset"), 2u);
}

TEST_F(GatewayLinksTest, AConnectionThatNeverComesUpIsCountedNotAnError) {
  Start(2);
  SetLinkFault(1, "L1", yornsim::LinkBehaviour::kNeverTrains);
  // The record of giving up is written at debug level and is read back below, so DEBUG is set for
  // this test.
  const test::TestEnvVar debug("DEBUG", "1");
  const fabric::GatewayLinkConnection cable = Cable(0, 1);
  EXPECT_EQ(Links().EnableGwLinkConnections(Context::Background(), {cable}, true, false), 1u);

  EXPECT_EQ(Retries(cable.PairLabel()), 10);
  // Ten disable-configure-enable cycles at each end, no soft reset.
  EXPECT_EQ(Received(Name(0), "GatewayService/ConfigureGatewayLink"), 30u);
  // The soft reset is the step that follows a successful wait; when attempts run out BringUp
  // returns before reaching it.
  EXPECT_EQ(Received(Name(1), "GatewayService/ConfigureGatewayLinkSoftReset"), 0u);
  const auto down = log_.Events("gwlink_down");
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0]["sv"], "error");
  EXPECT_EQ(down[0]["detail"]["gwlink"], "d0-m0:1 -- 2:d1-m0");
  EXPECT_EQ(down[0]["detail"]["retried"], "10");
  // The bring-up gave up (a debug record), then the run counted it.
  const auto failed = log_.Events("gwlink_bringup_failed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0]["sv"], "debug");
  EXPECT_EQ(failed[0]["detail"]["what"], "gwlink bringup max number of retries (10) reached");
  EXPECT_EQ(failed[0]["detail"]["gwlink"], "d0-m0:1 -- 2:d1-m0");
  EXPECT_EQ(failed[1]["sv"], "error");
  EXPECT_EQ(failed[1]["detail"]["what"], "one or more GW-Link(s) failed to come up");
  EXPECT_EQ(failed[1]["detail"]["failed_gwlinks_count"], "1");
}

// The first status read finds the link down and the bring-up pauses for 10 s. The cancel ends that
// pause, the next status read fails on the cancelled context, and its error travels up through
// BringUp to the run.
TEST_F(GatewayLinksTest, ACancelEndsABringUpThatIsWaiting) {
  Start(2);
  SetLinkFault(1, "L1", yornsim::LinkBehaviour::kNeverTrains);
  GatewayLinkTimings slow = FastTimings();
  slow.connection_up_timeout = 60s;
  slow.poll_period = 10s;
  const GatewayLinks links(*core_, *log_.logger(), nullptr, slow);
  const Context ctx = Context::Background().WithCancel();
  // Waits for a status read at d1-m0 so that the cancel lands once the wait for the link has
  // begun. Declared after ctx and links, the thread is joined before they are destroyed, even when
  // an ASSERT leaves the test early.
  std::jthread canceller([&] {
    EXPECT_TRUE(test::WaitUntil([&] { return Received(Name(1), "GatewayService/State") > 0; }, 30s));
    ctx.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const Result<std::uint32_t> run = links.EnableGwLinkConnections(ctx, {Cable(0, 1)}, true, false);
  // Half of the 60 s up timeout, so a run that sat out its wait would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  ASSERT_FALSE(run.has_value());
  // A cancel is reported as an error, unlike exhausted attempts, which would have returned a count
  // of 1.
  EXPECT_EQ(run.error().code(), grpc::CANCELLED) << run.error().message();
}

TEST_F(GatewayLinksTest, AWrongAddressOrVlanAtOneEndKeepsTheLinkDown) {
  Start(2);
  struct Case {
    std::string name;
    std::function<void(const fabric::GatewayLinkConnection&)> spoil;
  };
  const Case kCases[] = {
      {"X's local address is not the one Y names",
       [](const fabric::GatewayLinkConnection& cable) {
         // Pairs are {upper, lower}. X calls itself 602/99 while Y, on the next line, expects its
         // peer at 602/1. Both ends are addressed beforehand, and the bring-up has to keep those
         // addresses for the mismatch to last.
         ASSERT_TRUE(cable.x.SetL2ConfigMACAddresses({602, 99}, {602, 258}).has_value());
         ASSERT_TRUE(cable.y.SetL2ConfigMACAddresses({602, 258}, {602, 1}).has_value());
       }},
      {"Y on another VLAN", [](const fabric::GatewayLinkConnection& cable) { cable.y.l2_config->set_vlan_id(11); }},
  };
  for (const Case& c : kCases) {
    // A new cable for each case keeps one case's wrong addresses out of the next. It can be const
    // and still be spoiled because the L2 configuration sits behind a pointer.
    const fabric::GatewayLinkConnection cable = Cable(0, 1);
    c.spoil(cable);
    const GatewayLinkBringUp outcome = Links().ResetAndBringUp(Context::Background(), cable);
    EXPECT_FALSE(outcome.up) << c.name;
    EXPECT_EQ(outcome.attempts, 10u) << c.name;
    // Running out of attempts is a plain "not up" and leaves the error empty.
    EXPECT_FALSE(outcome.error.has_value()) << c.name;
  }
  // The same cable addressed properly comes up.
  EXPECT_TRUE(Links().ResetAndBringUp(Context::Background(), Cable(0, 1)).up);
}

// In the ring each machine's L0 and L1 both carry a connection, so three connections make six
// ports, each brought up under its own label.
TEST_F(GatewayLinksTest, ASwitchedRingComesUpPortByPortAndGoesDownAgain) {
  Start(3, yornsim::GatewayTopology::kSwitched);
  // d0 to d1 and d1 to d2 are switched like cables; d2 to d0 closes the
  // ring through the switch.
  const std::vector<fabric::GatewayLinkConnection> ring = {Cable(0, 1), Cable(1, 2), Cable(2, 0)};
  // This port is the X end of the last connection, d2-m0 to d0-m0, the one that closes the ring.
  SetLinkFault(2, "L0", yornsim::LinkBehaviour::kFailsFirstAttempts, 1);
  EXPECT_EQ(Links().EnableGwLinkConnections(Context::Background(), ring, true, true), 0u);

  for (const fabric::GatewayLinkConnection& cable : ring) {
    EXPECT_EQ(Links().IsUp(Context::Background(), cable), true) << cable.String();
  }
  // Each port was brought up on its own: the port whose first enable
  // failed came up at its second attempt (its peer may have needed a
  // second one too, waiting for it).
  EXPECT_EQ(Retries("d2-m0:1"), 1);
  // Other ports may have needed a retry as well and logged their own warning, so the loop looks
  // for this port's record instead of expecting a single one.
  bool warned = false;
  for (const auto& warning : log_.Events("gwport_bringup_success_with_retries")) {
    if (warning["detail"]["gwport"] != "d2-m0:1") continue;
    warned = true;
    EXPECT_EQ(warning["detail"]["retries_count"], "2");
  }
  EXPECT_TRUE(warned);
  // Every connection was soft-reset once, after every port was up.
  for (int domain = 0; domain < 3; ++domain) {
    // Each machine ends two connections, and each soft reset is an assert and a deassert: 2 x 2 =
    // 4.
    EXPECT_EQ(Received(Name(domain), "GatewayService/ConfigureGatewayLinkSoftReset"), 4u);
  }

  EXPECT_EQ(Links().EnableGwLinkConnections(Context::Background(), ring, false, true), 0u);
  for (const fabric::GatewayLinkConnection& cable : ring) {
    // A link taken down reads as false, not as an error.
    EXPECT_EQ(Links().IsUp(Context::Background(), cable), false) << cable.String();
  }
}

TEST_F(GatewayLinksTest, OnePortThatNeverComesUpFailsThePortRunWithoutASoftReset) {
  Start(3, yornsim::GatewayTopology::kSwitched);
  const std::vector<fabric::GatewayLinkConnection> ring = {Cable(0, 1), Cable(1, 2), Cable(2, 0)};
  // d0-m0 reports its L1 down whatever happens; its peer d2-m0 L0 sees the
  // link up.
  yornsim::FaultRule rule;
  // The rule replaces d0-m0's status reply, so its L1, port "d0-m0:2", reads down at every poll
  // however the link really stands.
  rule.machine = Name(0);
  rule.method = "GatewayService/State";
  rule.shape.reply = R"({"gw_links": {"links": {"L0": {"ready": "GW_LINK_READY_STATE_UP"},
                                                "L1": {"ready": "GW_LINK_READY_STATE_DOWN"}}}})";
  ASSERT_TRUE(fleet_->SetFault(rule).has_value());
  const test::TestEnvVar debug("DEBUG", "1");
  // The count is of ports here: one of the six failed, although the connection it belongs to has a
  // second port that came up.
  EXPECT_EQ(Links().EnableGwLinkConnections(Context::Background(), ring, true, true), 1u);

  // The port's bring-up gave up (a debug record), then the run counted it.
  const auto gave_up = log_.Events("gwport_bringup_failed");
  ASSERT_EQ(gave_up.size(), 1u) << log_.Text();
  EXPECT_EQ(gave_up[0]["sv"], "debug");
  EXPECT_EQ(gave_up[0]["detail"]["what"], "gwport bringup max number of retries (10) reached");
  EXPECT_EQ(gave_up[0]["detail"]["gwport"], "d0-m0:2");
  const auto failed = log_.Events("gwlink_bringup_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["detail"]["what"], "more than one GW ports failed to come up");
  EXPECT_EQ(failed[0]["detail"]["failed_gwports_count"], "1");
  const auto down = log_.Events("gwlink_down");
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0]["detail"]["gwport"], "d0-m0:2");
  EXPECT_EQ(down[0]["detail"]["retried"], "10");
  EXPECT_EQ(Retries("d0-m0:2"), 10);
  for (int domain = 0; domain < 3; ++domain) {
    // Soft resets wait until all ports are up, so a single failed port holds them back on each
    // machine, including for the connection between d1-m0 and d2-m0.
    EXPECT_EQ(Received(Name(domain), "GatewayService/ConfigureGatewayLinkSoftReset"), 0u);
  }
}

// Disable, configure and enable all use the ConfigureGatewayLink request, so the fault strikes at
// the first step of the first attempt. BringUp does not retry a failed step; it returns the
// agent's error at once.
TEST_F(GatewayLinksTest, AnAgentErrorEndsTheRunWithThatError) {
  Start(3);
  SetFault(Name(1), "GatewayService/ConfigureGatewayLink", grpc::INTERNAL);
  const Result<std::uint32_t> run =
      Links().EnableGwLinkConnections(Context::Background(), {Cable(0, 1), Cable(1, 2)}, true, false);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message(), "(Agent d1-m0: gateway_configure_gw_link: simulated failure)");
  EXPECT_EQ(run.error().code(), grpc::INTERNAL);
  // This event reports links that used up their attempts, so a run that ended in an error does not
  // log it.
  EXPECT_THAT(log_.Events("gwlink_bringup_failed"), IsEmpty());
}

// The settling pause after a bring-up is a timer: a run on an executor of
// one slot leaves the slot to other work while it pauses, and a cancel
// ends the pause.
TEST_F(GatewayLinksTest, TheSettlingPauseLeavesTheExecutorSlotToOtherWork) {
  Start(2);
  GatewayLinkTimings timings = FastTimings();
  // Far longer than the 30 s waits below, so the second piece of work can run in time just if the
  // pause gives up the slot.
  timings.settle_wait = 10min;
  const GatewayLinks links(*core_, *log_.logger(), retries_, timings);
  const Context ctx = Context::Background().WithCancel();
  // Both flags, like links and ctx, are declared outside the block because the submitted work
  // refers to them and must not outlive them.
  std::atomic<bool> brought_up = false;
  std::atomic<bool> other_work_ran = false;
  {
    Executor executor(1);
    executor.Submit([&] {
      // The cancel comes after the link is up, so the run still reports 0 failures instead of a
      // cancellation error.
      EXPECT_EQ(links.EnableGwLinkConnections(ctx, {Cable(0, 1)}, true, false), 0u);
      brought_up = true;
    });
    // The link is up once both ends have been soft-reset (asserted, then
    // released) and the replies are back (each call's record is written as
    // its reply arrives); the pause follows.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
          // Two answers per end: the assert and the deassert.
          return Answered(Name(0), "GatewayService/ConfigureGatewayLinkSoftReset") == 2 &&
                 Answered(Name(1), "GatewayService/ConfigureGatewayLinkSoftReset") == 2;
        },
        30s));
    executor.Submit([&] { other_work_ran = true; });
    EXPECT_TRUE(test::WaitUntil([&] { return other_work_ran.load(); }, 30s));
    // Shows that the run was still in its pause; had it finished, the slot would have been free
    // anyway and the test would prove nothing.
    EXPECT_FALSE(brought_up);
    // Ends the ten-minute pause, so leaving the block does not have to sit it out. The check after
    // the block relies on the executor having finished its work by then.
    ctx.Cancel();
  }
  EXPECT_TRUE(brought_up);
}

TEST_F(GatewayLinksTest, AnEmptyListReturnsAtOnce) {
  Start(1);
  GatewayLinkTimings slow = FastTimings();
  // With a 60 s settling pause, two calls that return within 30 s show that an empty list skips
  // the pause both up and down.
  slow.settle_wait = 60s;
  const GatewayLinks links(*core_, *log_.logger(), nullptr, slow);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(links.EnableGwLinkConnections(Context::Background(), {}, true, false), 0u);
  EXPECT_EQ(links.EnableGwLinkConnections(Context::Background(), {}, false, true), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_THAT(Requests(), IsEmpty());
}

TEST_F(GatewayLinksTest, TheUpRuleReadsReadinessAndTheFailureCount) {
  Start(2);
  struct Case {
    std::string reply;  // the gateway status, or "" for a rule that leaves out the links
    // Holds either the expected answer or the expected error.
    Result<bool> want;
  };
  // Shared by two cases: a status that lists other links but not L0, and a status with no gateway
  // links at all.
  const std::string missing = "could not find gw link ID L0 in gateway status";
  // A link is up when it reads ready and its failure count is at most 1: a missing count or "1"
  // passes, "2" does not.
  const Case kCases[] = {
      {R"({"gw_links": {"links": {"L0": {"ready": "GW_LINK_READY_STATE_UP"}}}})", true},
      {R"({"gw_links": {"links": {"L0": {"ready": "GW_LINK_READY_STATE_UP", "link_fail_count": "1"}}}})", true},
      {R"({"gw_links": {"links": {"L0": {"ready": "GW_LINK_READY_STATE_UP", "link_fail_count": "2"}}}})", false},
      {R"({"gw_links": {"links": {"L0": {"ready": "GW_LINK_READY_STATE_DOWN"}}}})", false},
      {R"({"gw_links": {"links": {"L1": {"ready": "GW_LINK_READY_STATE_UP"}}}})", Fail(Error(missing))},
      {R"({"sync": {}})", Fail(Error(missing))},
  };
  const fabric::GatewayLinkPort port = Cable(0, 1).x;
  for (const Case& c : kCases) {
    yornsim::FaultRule rule;
    rule.machine = Name(0);
    rule.method = "GatewayService/State";
    rule.shape.reply = c.reply;
    ASSERT_TRUE(fleet_->SetFault(rule).has_value()) << c.reply;
    const Result<bool> up = Links().IsUp(Context::Background(), port);
    // Both sides must agree on success first; that makes it valid to read both values, or both
    // errors, below.
    ASSERT_EQ(up.has_value(), c.want.has_value()) << c.reply;
    if (up) {
      EXPECT_EQ(*up, *c.want) << c.reply;
    } else {
      EXPECT_EQ(up.error().message(), c.want.error().message()) << c.reply;
    }
  }
}

TEST_F(GatewayLinksTest, AnAgentTheCoreDoesNotHoldIsNamedByTheOperation) {
  Start(2);
  fabric::GatewayLinkConnection cable = Cable(0, 1);
  // Configure refuses a port without a remote address, so the port gets arbitrary ones here to
  // leave the closed agent as the reason for failure.
  ASSERT_TRUE(cable.x.SetL2ConfigMACAddresses({1, 2}, {3, 4}).has_value());
  ASSERT_TRUE(core_->CloseAgent(AgentID(Name(0))).has_value());
  const fabric::GatewayLinkPort& ghost = cable.x;
  const Context ctx = Context::Background();
  const GatewayLinks links = Links();
  struct Case {
    std::string operation;
    Result<void> outcome;
  };
  // The operations run while this table is being filled, in the order written, so their log
  // records exist before the loop checks the outcomes.
  const Case kCases[] = {
      {"Disable", links.Disable(ctx, ghost)},
      {"Enable", links.Enable(ctx, ghost)},
      {"Configure", links.Configure(ctx, ghost)},
      {"SoftResetAssert", links.SoftResetAssert(ctx, ghost)},
      {"SoftResetDeassert", links.SoftResetDeassert(ctx, ghost)},
      {"Status", WithoutValue(links.Status(ctx, ghost))},
      {"Test", WithoutValue(links.GetUniqueMACAddress(ctx, ghost))},
  };
  for (const Case& c : kCases) {
    ASSERT_FALSE(c.outcome.has_value()) << c.operation;
    // The text names the operation as listed above; GetUniqueMACAddress reports itself as "Test".
    EXPECT_EQ(c.outcome.error().message(), "unknown GatewayLinkPort " + c.operation + " agent d0-m0");
  }
  // Configure could not read the cable either, and said so.
  const auto not_found = log_.Events("gwlink_cable_data_not_found");
  ASSERT_EQ(not_found.size(), 1u);
  EXPECT_EQ(not_found[0]["detail"]["what"],
            "error fetching Osfp data for GW Link: d0-m0:1 : agent \"d0-m0\" is unknown");
  EXPECT_THAT(Requests(), IsEmpty());
}

TEST_F(GatewayLinksTest, ConfigureNeedsAConfigurationWithARemoteAddress) {
  Start(2);
  // A port fresh from Cable has an L2 configuration but no remote address yet, so the first
  // refusal is about the remote and the second, once the pointer is null, about the configuration.
  fabric::GatewayLinkPort port = Cable(0, 1).x;
  EXPECT_EQ(Links().Configure(Context::Background(), port).error().message(),
            "cannot configure GW Link d0-m0:1. Missing remote");
  port.l2_config = nullptr;
  EXPECT_EQ(Links().Configure(Context::Background(), port).error().message(),
            "cannot configure GW Link d0-m0:1. Missing L2 config");
  // Both refusals come before anything is sent to the agent.
  EXPECT_EQ(Received(Name(0), "GatewayService/ConfigureGatewayLink"), 0u);
}

TEST_F(GatewayLinksTest, AnUnpluggedCableIsLoggedAndTheEndConfiguredWithFecOn) {
  Start(2);
  // Unplug the cable from d0-m0's cage 9.
  std::size_t index = 0;
  const std::vector<yornsim::CableState> cables = yornsim::CableStates(fleet_->model());
  // Looks for the gateway cable whose first end is d0-m0's cage 9, the cage of L0. The bounds test
  // comes first so that the scan stops at the end of the list.
  while (index < cables.size() && !(cables[index].spec.kind == yornsim::CableKind::kGateway &&
                                    cables[index].spec.a.machine == Name(0) && cables[index].spec.a.port == 9)) {
    ++index;
  }
  ASSERT_LT(index, cables.size());
  ASSERT_TRUE(yornsim::PlugCable(fleet_->model(), index, false).has_value());

  const fabric::GatewayLinkConnection cable = Cable(0, 1);
  // The result carries a usable setting and an error together: FEC falls back to enabled when the
  // cable cannot be read.
  const GatewayLinkFecState fec = Links().GetFECState(Context::Background(), cable.x);
  EXPECT_EQ(fec.fec, yorngrpc::GatewayLinkConfig::GWL_FEC_ENABLED);
  ASSERT_TRUE(fec.error.has_value());
  EXPECT_EQ(fec.error->message(), "could not verify Osfp Port data fo GW Link: d0-m0:1 : cable not connected");

  ASSERT_TRUE(cable.x.SetL2ConfigMACAddresses({602, 1}, {602, 258}).has_value());
  // Succeeds despite the unplugged cable, because Configure logs the cable error and goes on with
  // the fallback setting.
  ASSERT_TRUE(Links().Configure(Context::Background(), cable.x).has_value());
  const auto logged = log_.Events("gwlink_cable_data_not_found");
  // One record, from Configure; the direct GetFECState call above returned its error without
  // logging it.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["sv"], "error");
  EXPECT_EQ(logged[0]["detail"]["what"], fec.error->message());
  EXPECT_THAT(Requests().back(), ::testing::HasSubstr(R"("fec":"GWL_FEC_ENABLED")"));
}

TEST_F(GatewayLinksTest, AMachineWithoutItsGatewayNicCannotAddressItsLinks) {
  Start(2);
  yornsim::MachineSpec described = yornsim::MachineSpecOf(fleet_->model(), Name(1)).value();
  // Addresses are derived from the NIC named eth0, so renaming it leaves d1-m0's end with nothing
  // to derive from.
  described.nics[0].name = "eth9";
  ASSERT_TRUE(yornsim::OverrideMachine(fleet_->model(), Name(1), described).has_value());
  // Taking links down port by port addresses them first.
  const Result<std::uint32_t> run = Links().EnableGwLinkConnections(Context::Background(), {Cable(0, 1)}, false, true);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message(), "could not find GW NIC eth0");
  // Though d0-m0 itself can be addressed, the failure at its peer stops the run before any link is
  // touched.
  EXPECT_EQ(Received(Name(0), "GatewayService/ConfigureGatewayLink"), 0u);
}

}  // namespace
}  // namespace qavo
