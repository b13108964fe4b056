// The sync link test of a cluster against the simulated fleet: healthy
// looped and switched clusters, bits that misread, a crossed cable, the
// override refused, fake and unsupported machines, packetized sync off,
// gateway links that stay down, and a stop during the wait; the
// descriptions read and the OVERRIDE mode set one machine after the other.
#include "clustertest/checks/cluster_sync_check.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/status_error.h"
#include "testing/fleet/link_test_fleet_testing.h"
#include "testing/process/env_var_testing.h"
#include "testing/process/wait_until_testing.h"

namespace qavo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Renders links as text such as d0-m0:6 -- 2:d0-m1, keeping their order, so that expectations can
// compare whole lists and a mismatch prints readably.
std::vector<std::string> SyncLinkTexts(const fabric::SyncLinks& links) {
  std::vector<std::string> texts;
  for (const fabric::SyncLink& link : links) texts.push_back(link.String());
  return texts;
}

// Starts no fleet itself: each test first calls StartLinkTestFleet with the number of domains and
// of machines per domain, then sets its faults on the running fleet, and only then calls Run.
class SyncClusterTest : public LinkTestFleetTest {
 protected:
  // The default wait is zero, so the packetized tests do not sleep. The default context is a
  // temporary that lives until the call returns, which is enough because TestSyncCluster blocks
  // until it is done.
  Result<SyncTestResult> Run(std::chrono::nanoseconds wait = {}, const Context& ctx = Context::Background()) {
    return TestSyncCluster(ctx, *core_, Links(), Cluster(), wait);
  }

  void SetSyncPortFault(const std::string& machine, const std::string& port, yornsim::SyncPortFault fault) {
    ASSERT_TRUE(yornsim::SetSyncPortFault(fleet_->model(), machine, port, fault).has_value());
  }

  // The methods the fleet received, in order, as "machine method", but
  // the reads of the gateway status.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    for (const yornsim::JournalEntry& entry : fleet_->journal().Entries()) {
      // Callers compare the whole list exactly, so a single status read left in it would break
      // them.
      if (entry.method != "GatewayService/State") calls.push_back(entry.machine + " " + entry.method);
    }
    return calls;
  }
};

TEST_F(SyncClusterTest, EveryLinkOfAHealthyClusterPassesOverGatewayLinksTakenDownAgain) {
  // Both gateway topologies must give the same links, in the same order, and the same cleanup.
  for (const auto gateway : {yornsim::GatewayTopology::kLooped, yornsim::GatewayTopology::kSwitched}) {
    SCOPED_TRACE(gateway == yornsim::GatewayTopology::kLooped ? "looped" : "switched");
    ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 2, gateway));
    // Two links join the machine pair inside each of the two domains, and two join each of the two
    // machine pairs across them: 2 x 2 + 2 x 2 gives the eight texts expected below.
    const Result<SyncTestResult> result = Run();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_THAT(result->failed, IsEmpty());
    // North to south inside each domain, then east to west between them.
    EXPECT_THAT(SyncLinkTexts(result->passed),
                ElementsAre("d0-m0:6 -- 2:d0-m1", "d0-m0:7 -- 3:d0-m1", "d1-m0:6 -- 2:d1-m1", "d1-m0:7 -- 3:d1-m1",
                            "d0-m0:4 -- 1:d1-m0", "d0-m0:8 -- 5:d1-m0", "d0-m1:4 -- 1:d1-m1", "d0-m1:8 -- 5:d1-m1"));
    // Every machine is put into OVERRIDE mode, in the cluster's order.
    EXPECT_THAT(RequestsOf("GatewayService/ConfigureSync"),
                ElementsAre(HasSubstr("d0-m0 {\"sync\":{\"mode\":\"OVERRIDE\",\"packetized_sync\":true}}"),
                            HasSubstr("d0-m1 "), HasSubstr("d1-m0 "), HasSubstr("d1-m1 ")));
    const std::vector<std::string> gw_links = RequestsOf("GatewayService/ConfigureGatewayLink");
    // The size must be asserted before the tail is taken: end() - 8 on a shorter vector is
    // undefined behaviour. There may be more than eight requests because the bring-up sends its
    // own.
    ASSERT_THAT(gw_links, SizeIs(::testing::Ge(8u)));
    // The last request to each of the eight link ends disables it.
    EXPECT_THAT(std::vector<std::string>(gw_links.end() - 8, gw_links.end()), Each(HasSubstr("GWLCM_DISABLED")));
  }
}

TEST_F(SyncClusterTest, AMisreadingPortOrACrossedCableFailsItsLinks) {
  // The cabling change goes into the fleet's specification before the start, while the fault acts
  // on the model of the running fleet. Either may be empty.
  struct Case {
    std::string name;
    std::function<void(yornsim::FleetSpec&)> cabling;
    std::function<void()> fault;
    std::vector<std::string> failed;
  };
  // The stuck bit sits on the south end of the first link and the inverted bit on the north end of
  // the second. Each fails just its own link, so a fault is noticed at whichever end it lies.
  const Case kCases[] = {
      {"a stuck bit",
       {},
       [this] { SetSyncPortFault(Machine(1), "S0", {yornsim::SyncBitBehaviour::kStuck, 0, true}); },
       {"d0-m0:6 -- 2:d0-m1"}},
      {"an inverted bit",
       {},
       [this] { SetSyncPortFault(Machine(0), "N1", {yornsim::SyncBitBehaviour::kInverted, 1, false}); },
       {"d0-m0:7 -- 3:d0-m1"}},
      {"a crossed cable",
       [](yornsim::FleetSpec& spec) {
         // Swaps S0 and S1 on the far end of the sync cables. What d0-m0 drives on port 6 then
         // arrives at port 3 of d0-m1 instead of port 2, and what it drives on port 7 arrives at
         // port 2, so both links fail.
         for (yornsim::CableSpec& cable : spec.cables) {
           if (cable.kind != yornsim::CableKind::kSync) continue;
           // The two swaps must exclude each other: with two separate ifs, a port just changed to
           // S1 would be changed straight back to S0.
           if (cable.b.port == yorngrpc::S0) {
             cable.b.port = yorngrpc::S1;
           } else if (cable.b.port == yorngrpc::S1) {
             cable.b.port = yorngrpc::S0;
           }
         }
       },
       {},
       {"d0-m0:6 -- 2:d0-m1", "d0-m0:7 -- 3:d0-m1"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 2, yornsim::GatewayTopology::kLooped, c.cabling));
    // Calling an empty std::function throws, and the crossed cable case has no fault to set.
    if (c.fault) {
      ASSERT_NO_FATAL_FAILURE(c.fault());
    }
    const Result<SyncTestResult> result = Run();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(SyncLinkTexts(result->failed), c.failed);
    // One domain of two machines has two links, so one failed link leaves one passed and two leave
    // none. The size check also shows that no link is dropped from both lists.
    EXPECT_THAT(result->passed, SizeIs(2 - c.failed.size()));
  }
}

TEST_F(SyncClusterTest, RefusedOverridesAndStatusErrorsPassThroughUnchanged) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 2));
  // OverrideSync is called by the pattern check. The mode is set earlier through ConfigureSync,
  // which still succeeds here, so the error comes from the first link's check.
  SetFault(Machine(0), "GatewayService/OverrideSync", grpc::StatusCode::FAILED_PRECONDITION);
  const Result<SyncTestResult> result = Run();
  ASSERT_FALSE(result.has_value());
  // The error must still be recognisable as a gRPC status with its code, not only as text; callers
  // tell a cancelled run from a real failure that way.
  EXPECT_TRUE(IsStatusError(result.error()));
  EXPECT_EQ(result.error().code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_THAT(result.error().message(), HasSubstr("simulated failure"));
}

// Two links fail differently, the later one first: the outcome is the
// error of the first in the links' order, as when they were checked in
// turn.
TEST_F(SyncClusterTest, TheFirstErrorInTheLinksOrderIsTheOutcome) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 3));
  // The delay makes d0-m0 the slower one to fail. Were the links checked at once and the earliest
  // error taken, the result would be UNAVAILABLE from d0-m1.
  SetFault("d0-m0", "GatewayService/OverrideSync", grpc::StatusCode::FAILED_PRECONDITION, 200ms);
  SetFault("d0-m1", "GatewayService/OverrideSync", grpc::StatusCode::UNAVAILABLE);
  const Result<SyncTestResult> result = Run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), grpc::StatusCode::FAILED_PRECONDITION);
}

// The descriptions are read in the cluster's order, each machine asked
// once the one before has answered.
TEST_F(SyncClusterTest, TheDescriptionsAreReadOneMachineAfterTheOther) {
  // Set before Run because the toggle is read inside TestSyncCluster. With packetized sync off,
  // the run skips the gateway links and the wait.
  const TestEnvVar packetized("PACKETIZED_SYNC", "False");
  constexpr std::chrono::milliseconds kReplyDelay{100};
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 3));
  for (int machine = 0; machine < 3; ++machine) {
    // The fault code is OK, so the reply is only delayed and still succeeds. If the machines were
    // asked at once, their requests would arrive much less than 100 ms apart.
    SetFault(Machine(machine), "InfoService/GetInfo", grpc::StatusCode::OK, kReplyDelay);
  }
  const Result<SyncTestResult> result = Run();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The three names also ensure that there are gaps to look at: Each accepts an empty list, so the
  // next expectation alone could pass on nothing.
  EXPECT_THAT(MachinesAsked("InfoService/GetInfo"), ElementsAre("d0-m0", "d0-m1", "d0-m2"));
  EXPECT_THAT(GapsBetween("InfoService/GetInfo"), Each(::testing::Ge(kReplyDelay)));
}

// The OVERRIDE mode changes the machines: they are switched in the
// cluster's order, each once the one before has answered.
TEST_F(SyncClusterTest, TheMachinesAreSwitchedToOverrideOneAfterTheOther) {
  const TestEnvVar packetized("PACKETIZED_SYNC", "False");
  constexpr std::chrono::milliseconds kReplyDelay{100};
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 3));
  for (int machine = 0; machine < 3; ++machine) {
    // The same delay as for the descriptions, but on the call that sets the mode. This proves the
    // order of the step that changes machines separately from the step that reads them.
    SetFault(Machine(machine), "GatewayService/ConfigureSync", grpc::StatusCode::OK, kReplyDelay);
  }
  const Result<SyncTestResult> result = Run();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_THAT(MachinesAsked("GatewayService/ConfigureSync"), ElementsAre("d0-m0", "d0-m1", "d0-m2"));
  EXPECT_THAT(GapsBetween("GatewayService/ConfigureSync"), Each(::testing::Ge(kReplyDelay)));
}

TEST_F(SyncClusterTest, TheFirstRefusedOverrideEndsTheTestBeforeTheNextMachineIsSwitched) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 3));
  // The middle machine refuses, so d0-m0 before it is already switched and d0-m2 after it must not
  // appear in the list of machines asked.
  SetFault("d0-m1", "GatewayService/ConfigureSync", grpc::StatusCode::FAILED_PRECONDITION);
  const Result<SyncTestResult> result = Run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), grpc::StatusCode::FAILED_PRECONDITION);
  // The message gains the agent and the call that failed, while the status code stays as the
  // machine sent it.
  EXPECT_EQ(result.error().message(), "(Agent d0-m1: set_gateway_override_mode: simulated failure)");
  EXPECT_THAT(MachinesAsked("GatewayService/ConfigureSync"), ElementsAre("d0-m0", "d0-m1"));
  EXPECT_THAT(MachinesAsked("GatewayService/OverrideSync"), IsEmpty());
  EXPECT_THAT(MachinesAsked("GatewayService/ConfigureGatewayLink"), IsEmpty());
}

// The first fake machine ends the test at once: the machines after it,
// fake or not, are not asked, and none is changed.
TEST_F(SyncClusterTest, AFakeMachineEndsTheTestBeforeAnyMachineIsChanged) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 2));
  // The second of four machines is fake, so the reading must end after two requests. The other
  // fake one, d1-m0, comes later in the order and is never reached.
  ASSERT_NO_FATAL_FAILURE(SetDiscoveryMode("d0-m1", yorngrpc::DM_FAKE));
  ASSERT_NO_FATAL_FAILURE(SetDiscoveryMode("d1-m0", yorngrpc::DM_FAKE));
  const Result<SyncTestResult> result = Run();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // A fake machine is not an error: the run succeeds with both lists empty.
  EXPECT_THAT(result->failed, IsEmpty());
  EXPECT_THAT(result->passed, IsEmpty());
  EXPECT_THAT(Calls(), ElementsAre("d0-m0 InfoService/GetInfo", "d0-m1 InfoService/GetInfo"));
}

TEST_F(SyncClusterTest, AMachineOfNoSupportedPlatformFailsTheTestBeforeAnyMachineIsChanged) {
  struct Case {
    // A plain int rather than the enum, so that a case can carry a number such as 42 that names no
    // platform.
    int platform;
    std::string error;
  };
  // An undefined platform is treated like an unsupported one and gets the test's own message. An
  // unknown number already fails in the conversion, and that error names the agent.
  const Case kCases[] = {
      {yorngrpc::PT_UNSUPPORTED, "you are trying to run a sync-test in non-QCUM hardware"},
      {yorngrpc::PT_UNDEFINED, "you are trying to run a sync-test in non-QCUM hardware"},
      {42, "(Agent d0-m1: get_info: can't convert undefined value from grpc-platform to platform)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.platform);
    ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 3));
    // Takes the machine's own description and changes the platform alone, so nothing else in it
    // can be the cause of the failure.
    yornsim::MachineSpec described = yornsim::MachineSpecOf(fleet_->model(), "d0-m1").value();
    described.platform = c.platform;
    ASSERT_TRUE(yornsim::OverrideMachine(fleet_->model(), "d0-m1", described).has_value());
    const Result<SyncTestResult> result = Run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
    // The machine after it is not asked.
    EXPECT_THAT(Calls(), ElementsAre("d0-m0 InfoService/GetInfo", "d0-m1 InfoService/GetInfo"));
  }
}

TEST_F(SyncClusterTest, WithoutPacketizedSyncNoGatewayLinkIsTouchedAndNothingWaits) {
  const TestEnvVar packetized("PACKETIZED_SYNC", "False");
  // Two domains, because a single one has no gateway links and the check that none is touched
  // would prove nothing.
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 1));
  const auto start = std::chrono::steady_clock::now();
  const Result<SyncTestResult> result = Run(10min);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The wait passed in is 10 minutes, so finishing within 5 shows that it was skipped. The wide
  // margin keeps slow machines from failing the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5min);
  EXPECT_THAT(result->passed, SizeIs(2));
  // A false packetized_sync is the field's default value and is left out of the JSON text, so only
  // the mode appears.
  EXPECT_THAT(RequestsOf("GatewayService/ConfigureSync"),
              ElementsAre("d0-m0 {\"sync\":{\"mode\":\"OVERRIDE\"}}", "d1-m0 {\"sync\":{\"mode\":\"OVERRIDE\"}}"));
  EXPECT_THAT(RequestsOf("GatewayService/ConfigureGatewayLink"), IsEmpty());
}

TEST_F(SyncClusterTest, GatewayLinksThatStayDownFailTheTestAndAreTakenDown) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(3, 1));
  // Two ends in different domains never train, which gives the count of 2 in the expected message.
  ASSERT_NO_FATAL_FAILURE(SetGatewayLinkFault("d0-m0", "L0", yornsim::LinkBehaviour::kNeverTrains));
  ASSERT_NO_FATAL_FAILURE(SetGatewayLinkFault("d1-m0", "L0", yornsim::LinkBehaviour::kNeverTrains));
  const Result<SyncTestResult> result = Run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "2 GW Links could not be enabled");
  // The test must fail before the first pattern is driven, since the sync signals would have to
  // travel over links that are down.
  EXPECT_EQ(Received("d0-m0", "GatewayService/OverrideSync"), 0u);
  const std::vector<std::string> gw_links = RequestsOf("GatewayService/ConfigureGatewayLink");
  ASSERT_THAT(gw_links, SizeIs(::testing::Ge(6u)));
  // Three domains of one machine have six link ends. The cleanup is arranged before the bring-up
  // starts, so it disables all six, including the ends that did come up.
  EXPECT_THAT(std::vector<std::string>(gw_links.end() - 6, gw_links.end()), Each(HasSubstr("GWLCM_DISABLED")));
}

TEST_F(SyncClusterTest, GwLinkDebugLeavesTheGatewayLinksUp) {
  const TestEnvVar debug("GWLINK_DEBUG", "enabled");
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 1));
  const Result<SyncTestResult> result = Run();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // The bring-up disables each end before it enables it; nothing after. The
  // connections come up in parallel, so only each end's own order counts.
  std::map<std::string, std::vector<std::string>> by_end;
  for (const std::string& request : RequestsOf("GatewayService/ConfigureGatewayLink")) {
    // Moves past the searched text, including the quote that opens the link's name, so that the
    // next two characters are the name. A request to d0-m0 for L0 is thus filed under the key
    // d0-m0 L0.
    const std::size_t link = request.find(R"("gw_links":{")") + std::string_view(R"("gw_links":{")").size();
    by_end[request.substr(0, request.find(' ')) + " " + request.substr(link, 2)].push_back(request);
  }
  // Without a single request, the loop below would check nothing and pass.
  ASSERT_FALSE(by_end.empty());
  for (const auto& [end, requests] : by_end) {
    SCOPED_TRACE(end);
    const auto first_enable = std::ranges::find_if(
        requests, [](const std::string& r) { return r.find("GWLCM_ENABLED") != std::string::npos; });
    // An end that was never enabled would leave an empty range, which Each accepts.
    ASSERT_NE(first_enable, requests.end());
    EXPECT_THAT(std::vector<std::string>(first_enable, requests.end()),
                Each(::testing::Not(HasSubstr("GWLCM_DISABLED"))));
  }
}

TEST_F(SyncClusterTest, OneDomainTestsItsOwnLinksAfterTheWait) {
  // Three machines in one domain form two neighbouring pairs with two links each, hence four
  // links, and no gateway link leads to another domain.
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(1, 3));
  const Result<SyncTestResult> result = Run(1ms);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_THAT(result->passed, SizeIs(4));
  EXPECT_THAT(RequestsOf("GatewayService/ConfigureGatewayLink"), IsEmpty());
}

TEST_F(SyncClusterTest, AStopEndsTheWaitAndTheNextCallFailsCancelled) {
  ASSERT_NO_FATAL_FAILURE(StartLinkTestFleet(2, 1));
  const Context ctx = Context::Background().WithCancel();
  // Run blocks during its wait, so it needs its own thread for the test to cancel it. ctx is
  // captured by reference and declared first, so it outlives the future, whose destructor joins
  // the thread.
  auto run = std::async(std::launch::async, [&] { return Run(10min, ctx); });
  // The links are up and the test waits.
  ASSERT_TRUE(WaitUntil([&] { return RequestsOf("GatewayService/ConfigureGatewayLinkSoftReset").size() >= 8; },
                        std::chrono::seconds(30)));
  ctx.Cancel();
  // Half of the 10 minute wait: being ready by then shows that the stop, not the end of the wait,
  // let the run go on.
  ASSERT_EQ(run.wait_for(5min), std::future_status::ready);
  const Result<SyncTestResult> result = run.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(IsStatusError(result.error()));
  EXPECT_EQ(result.error().code(), grpc::StatusCode::CANCELLED);
  // The first pattern call fails because of the cancelled context and never reaches the machine.
  EXPECT_EQ(Received("d0-m0", "GatewayService/OverrideSync"), 0u);
}

}  // namespace
}  // namespace qavo::test
