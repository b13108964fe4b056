// Gateway traffic on one machine pair against the simulated fleet over
// real gRPC, with the pair's partition configured so that its gateway link
// is up: the commands of both phases, the verdicts, the time-outs, and the
// stop of the traffic on every way out.
#include "clustertest/traffic/gw_traffic_run.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <future>

#include "base/error/status_error.h"
#include "testing/fleet/gw_traffic_fleet_testing.h"

namespace qavo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::SizeIs;
using yornsim::GwTrafficPhase;

// Each test gets a fleet with the pair's partition configured, its QCUs detached again and an
// empty journal. Requests read back later are then those of the run under test, so a test can
// compare whole request lists.
class GwTrafficRunTest : public GwTrafficFleetTest {
 protected:
  void SetUp() override {
    // A fatal failure in a helper returns only from that helper; the macro makes SetUp end here
    // too, instead of going on without a fleet.
    ASSERT_NO_FATAL_FAILURE(StartGwTrafficFleet(2, 1));
    pair_ = PairOf("d0-m0", "d1-m0");
    for (const auto& [id, hw_ids] : pair_.partition.GetQcusByAgent()) {
      ASSERT_TRUE(core_->AttachQcus(Context::Background(), id, hw_ids));
    }
    const Result<void> configured =
        core_->ConfigurePartition(Context::Background(), pair_.partition, fabric::ConfigureMode::RELEASE);
    ASSERT_TRUE(configured) << configured.error().message();
    for (const auto& [id, hw_ids] : pair_.partition.GetQcusByAgent()) {
      ASSERT_TRUE(core_->DetachQcus(Context::Background(), id, hw_ids));
    }
    // The set-up's own calls must not count: UnknownAgentEndsTheRunBeforeAnyCall expects no
    // entries whatsoever.
    fleet_->journal().Clear();
  }

  // Blocks until the outcome is there, so a test that has to act during the run calls it from
  // another thread, as CancelReachesAPollInFlight does.
  GwTrafficPairOutcome Run(const GwTrafficTimings& timings = NoPauses(), const Context& ctx = Context::Background()) {
    return RunGwTraffic(ctx, *log_.logger(), *core_, pair_, timings);
  }

  // Whether the last requests to both machines stopped the gateway traffic.
  bool TrafficStopped() const {
    return !RequestsOf("TrafficService/GwStop").empty() && Received("d0-m0", "TrafficService/GwStop") > 0 &&
           Received("d1-m0", "TrafficService/GwStop") > 0;
  }

  // Run passes it on by reference, so a test can change it before the call to make a lookup fail.
  fabric::GwTrafficPartition pair_;
};

TEST_F(GwTrafficRunTest, HealthyPairRunsBothPhasesAndSucceeds) {
  const GwTrafficPairOutcome outcome = Run();
  ASSERT_FALSE(outcome.error) << outcome.error->message();
  EXPECT_TRUE(outcome.status.Success());
  EXPECT_TRUE(outcome.status.Completed());
  // The run phase's pair.
  EXPECT_EQ(outcome.status.LogMap().at("xagent").type, "run");

  // Command sets all five fields, but rx_receive_id 0 and master_rx false are default values and
  // do not show in the JSON. Hence only QCU 2 has a receive id and only QCU 3 the master flag.
  const std::string configure_x =
      R"({"cmds":{"0":{"mode":"DUMMY","port":1,"timeout":30},"1":{"mode":"DUMMY","port":1,"timeout":30},)"
      R"("2":{"mode":"TX","port":1,"rx_receive_id":3,"timeout":30},"3":{"master_rx":true,"mode":"RX","port":1,"timeout":30}}})";
  const std::string configure_y =
      R"({"cmds":{"0":{"mode":"DUMMY","port":2,"timeout":30},"1":{"mode":"DUMMY","port":2,"timeout":30},)"
      R"("2":{"mode":"TX","port":2,"rx_receive_id":3,"timeout":30},"3":{"master_rx":true,"mode":"RX","port":2,"timeout":30}}})";
  // The order is fixed: StartOnBoth calls Y only once X's call has succeeded, and the run phase
  // begins only after the configure phase has completed.
  EXPECT_THAT(RequestsOf("TrafficService/GwRun"),
              ElementsAre("d0-m0 " + configure_x, "d1-m0 " + configure_y,
                          R"(d0-m0 {"cmds":{"3":{"mode":"RUN","port":1,"timeout":10}}})",
                          R"(d1-m0 {"cmds":{"3":{"mode":"RUN","port":2,"timeout":10}}})"));
  const std::vector<std::string> polls = RequestsOf("TrafficService/GwStatus");
  // How many polls there are depends on timing, and both agents are asked at once, so the test
  // looks for one configure poll instead of comparing the list.
  EXPECT_THAT(polls, ::testing::Contains(R"(d0-m0 {"qcus":{"0":true,"1":true,"2":true,"4":true}})"));
  // Either machine's request may be recorded last, so the check leaves the machine name out.
  EXPECT_THAT(polls.back(), ::testing::EndsWith(R"({"qcus":{"3":true}})"));
  // Once between the phases and once at the end.
  EXPECT_THAT(RequestsOf("TrafficService/GwStop"), SizeIs(4));

  const auto configured = log_.Events("gw_traffic_configure_complete");
  ASSERT_THAT(configured, SizeIs(1));
  // QCU 4 is asked for but missing from the text, because an agent leaves out ids it has no QCU
  // for; QCU 3 is not asked for until the run phase.
  EXPECT_THAT(
      configured[0]["detail"]["agents: d0-m0 -- d1-m0"].get<std::string>(),
      "map[xagent:map[status:map[0:map[error: output: state:SUCCESS] 1:map[error: output: state:SUCCESS] "
      "2:map[error: output: state:SUCCESS]] type:configure] yagent:map[status:map[0:map[error: output: "
      "state:SUCCESS] 1:map[error: output: state:SUCCESS] 2:map[error: output: state:SUCCESS]] type:configure]]");
  const auto ran = log_.Events("gw_traffic_run_complete");
  ASSERT_THAT(ran, SizeIs(1));
  EXPECT_THAT(ran[0]["detail"]["agents: d0-m0 -- d1-m0"].get<std::string>(), ::testing::HasSubstr("type:run"));
}

TEST_F(GwTrafficRunTest, FailedConfigurePhaseSkipsTheRunWithoutError) {
  SetGwTrafficFault("d0-m0", 2, GwTrafficPhase::kConfigure, {.state = 4, .error = "line 1\nline 2", .output = {}});
  const GwTrafficPairOutcome outcome = Run();
  // A failed QCU is a verdict, not an error: the error stays empty and the pair carries the
  // failure.
  ASSERT_FALSE(outcome.error) << outcome.error->message();
  EXPECT_TRUE(outcome.status.Failure());
  // The line break in the fault's error is expected as the two characters backslash and n, which
  // keeps the message on one line.
  EXPECT_THAT(outcome.status.FailedQcus().x_agent, ElementsAre(Pair(2u, "configure: non-zero exit: line 1\\nline 2")));
  EXPECT_THAT(outcome.status.FailedQcus().y_agent, IsEmpty());
  EXPECT_THAT(RunCommandsSentTo(), IsEmpty());
  EXPECT_TRUE(TrafficStopped());
  // Configured logs the pair before it looks at the verdict, so a failed phase is logged as well.
  EXPECT_THAT(log_.Events("gw_traffic_configure_complete"), SizeIs(1));
  EXPECT_THAT(log_.Events("gw_traffic_run_complete"), IsEmpty());
}

TEST_F(GwTrafficRunTest, ConfigurePhaseFailsForWantOfTheGatewayLink) {
  yornsim::LinkFault down;
  down.behaviour = yornsim::LinkBehaviour::kNeverTrains;
  ASSERT_TRUE(yornsim::SetGatewayLinkFault(fleet_->model(), "d1-m0", yornsim::kEvery, down));
  const GwTrafficPairOutcome outcome = Run();
  ASSERT_FALSE(outcome.error) << outcome.error->message();
  // QCU 3 cannot appear here, as the configure phase polls ids 0, 1, 2 and 4.
  EXPECT_THAT(outcome.status.FailedQcus().y_agent,
              ElementsAre(Pair(0u, "configure: non-zero exit: gateway link L1 is not up"),
                          Pair(1u, "configure: non-zero exit: gateway link L1 is not up"),
                          Pair(2u, "configure: non-zero exit: gateway link L1 is not up")));
}

TEST_F(GwTrafficRunTest, RunOutputMustBeTheMeasurementDocument) {
  struct Case {
    std::string output;
    bool success;
  };
  // The measurements have to be JSON strings: the second document differs from the first only in
  // its bare numbers and is refused, and so is empty output.
  const Case kCases[] = {
      {R"({"iterations": {"1": {"seconds": "10.000", "gbits": "1000.000", "gbps": "100.000"}}})", true},
      {R"({"iterations": {"1": {"seconds": 10.000, "gbits": 1000.000, "gbps": 100.000}}})", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SetGwTrafficFault("d1-m0", 3, GwTrafficPhase::kRun, {.state = {}, .error = {}, .output = c.output});
    const GwTrafficPairOutcome outcome = Run();
    ASSERT_FALSE(outcome.error) << outcome.error->message();
    EXPECT_EQ(outcome.status.Success(), c.success) << c.output;
    if (!c.success) {
      // The message quotes the output as received; for the empty one it reads "run: non-parsable
      // JSON: , error: ".
      EXPECT_THAT(outcome.status.FailedQcus().y_agent,
                  ElementsAre(Pair(3u, "run: non-parsable JSON: " + c.output + ", error: ")));
    }
  }
}

TEST_F(GwTrafficRunTest, PhaseNotOverInTimeEndsWithTheLastPair) {
  struct Case {
    GwTrafficPhase phase;
    std::uint32_t hw_id;
    std::string error;
    std::size_t run_commands;
  };
  // State 2 keeps the QCU running. Stuck in the configure phase, the run sends no RUN command;
  // stuck in the run phase, it has already sent one to each machine, so 2.
  const Case kCases[] = {
      {GwTrafficPhase::kConfigure, 2, "timed out after 150ms", 0},
      {GwTrafficPhase::kRun, 3, "timed out after 100ms", 2},
  };
  GwTrafficTimings timings = NoPauses();
  // With a period of 5 ms and a limit of 150 ms many polls fit in before the time-out, which
  // leaves a last pair to return. The two limits differ so that the message tells which phase gave
  // up.
  timings.poll_period = std::chrono::milliseconds(5);
  timings.configure_limit = std::chrono::milliseconds(150);
  timings.run_limit = std::chrono::milliseconds(100);
  for (const Case& c : kCases) {
    // Without this, the stops of the first case would satisfy the TrafficStopped check of the
    // second.
    fleet_->journal().Clear();
    SetGwTrafficFault("d0-m0", c.hw_id, c.phase, {.state = 2, .error = {}, .output = {}});
    const GwTrafficPairOutcome outcome = Run(timings);
    // The fault is lifted before the checks, since a QCU 2 still stuck would keep the next case
    // from getting past its configure phase.
    SetGwTrafficFault("d0-m0", c.hw_id, c.phase, {});
    ASSERT_TRUE(outcome.error) << c.error;
    EXPECT_EQ(outcome.error->message(), c.error);
    EXPECT_FALSE(outcome.status.Completed()) << c.error;
    ASSERT_NE(outcome.status.x_agent, nullptr) << c.error;
    EXPECT_THAT(outcome.status.FailedQcus().x_agent, ElementsAre(Pair(c.hw_id, ::testing::HasSubstr("(RUNNING)"))));
    EXPECT_THAT(RunCommandsSentTo(), SizeIs(c.run_commands)) << c.error;
    EXPECT_TRUE(TrafficStopped()) << c.error;
  }
}

TEST_F(GwTrafficRunTest, UnknownAgentEndsTheRunBeforeAnyCall) {
  pair_.y_agent = AgentID("nowhere");
  const GwTrafficPairOutcome outcome = Run();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message(), "could not find yAgent nowhere");
  EXPECT_EQ(outcome.status.x_agent, nullptr);
  // Not even a stop is sent, because StartRunGwTraffic returns before it creates the run.
  EXPECT_THAT(fleet_->journal().Entries(), IsEmpty());
}

TEST_F(GwTrafficRunTest, FailedCallsEndTheRunWithTheirErrorAndStopTheTraffic) {
  // Only Y refuses the command. X has accepted its own by then, so the stop is needed although the
  // phase never started fully.
  SetFault("d1-m0", "TrafficService/GwRun", grpc::UNAVAILABLE);
  const GwTrafficPairOutcome outcome = Run();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(StatusErrorText(*outcome.error),
            "rpc error: code = Unavailable desc = (Agent d1-m0: gw_run_traffic: simulated failure)");
  EXPECT_EQ(outcome.status.x_agent, nullptr);
  EXPECT_TRUE(TrafficStopped());
}

TEST_F(GwTrafficRunTest, CancelReachesAPollInFlight) {
  SetFault("d1-m0", "TrafficService/GwStatus", 0, {}, /*hang=*/true);
  const Context ctx = Context::Background().WithCancel();
  std::future<GwTrafficPairOutcome> outcome = std::async(std::launch::async, [&] { return Run(NoPauses(), ctx); });
  // The cancel has to wait for the poll to arrive; sooner, it could end a configure command or the
  // pause instead, with a different error.
  ASSERT_TRUE(WaitUntil([&] { return Received("d1-m0", "TrafficService/GwStatus") > 0; }, std::chrono::seconds(30)));
  ctx.Cancel();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const GwTrafficPairOutcome ended = outcome.get();
  ASSERT_TRUE(ended.error);
  // The code comes from the cancelled call itself; a context that ends during a pause gives the
  // plain "context is cancelled". X's answer, if it came, is dropped, as a failed read hands on no
  // pair.
  EXPECT_EQ(ended.error->code(), grpc::CANCELLED);
  EXPECT_EQ(ended.status.x_agent, nullptr);
  EXPECT_THAT(RunCommandsSentTo(), IsEmpty());
}

TEST_F(GwTrafficRunTest, ContextEndingBetweenPollsKeepsTheLastPair) {
  GwTrafficTimings timings = NoPauses();
  // The hour keeps the first poll away, so the context's one second runs out during the pause
  // before it.
  timings.poll_period = std::chrono::hours(1);
  const GwTrafficPairOutcome outcome = Run(timings, Context::Background().WithTimeout(std::chrono::seconds(1)));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message(), "context is cancelled");
  // The first poll never came.
  EXPECT_EQ(outcome.status.x_agent, nullptr);
}

}  // namespace
}  // namespace qavo::test
