// The teardown sequence against the simulated fleet: after a configure,
// after one that stopped half-way, and when the traffic stops and the
// service teardown fail.
#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fleet/partition_fleet_testing.h"
#include "testing/process/started_outcome_testing.h"
#include "yorn-sim/control/overrides.h"

namespace qavo::test {
namespace {

using fabric::ConfigureMode;
using testing::Each;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

// One segment of two machines, whose QCUs each test brings into some state before it tears them
// down.
class TeardownPartitionTest : public PartitionFleetTest {
 protected:
  void SetUp() override {
    yornsim::GeneratorOptions options;
    options.machines_per_domain = 2;
    ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
    partition_ = ConfigurablePartition({{Machine(0), Machine(1)}});
  }

  // The end state of a complete teardown: the QCUs are back to unconfigured, nothing is attached,
  // and no service is left. It does not depend on what state the teardown started from.
  void ExpectTornDown() {
    for (const std::string& machine : {Machine(0), Machine(1)}) {
      SCOPED_TRACE(machine);
      EXPECT_EQ(QcuStates(machine), Every(kUnconfigured, kDetached));
      EXPECT_THAT(ServiceStates(machine), IsEmpty());
    }
  }

  fabric::Partition partition_;
};

TEST_F(TeardownPartitionTest, AfterAConfigureLeavesTheQcusResetDetachedAndWithoutServices) {
  ASSERT_TRUE(core_->ConfigurePartition(Context::Background(), partition_, ConfigureMode::QCUOF).has_value());
  // The configure has sent soft resets of its own; emptying the journal leaves the teardown's
  // requests alone in the counts below.
  fleet_->journal().Clear();

  ASSERT_TRUE(core_->TeardownPartition(Context::Background(), partition_).has_value()) << log_.Text();

  ExpectTornDown();
  // Traffic stops go to each QCU of the first segment, gateway traffic
  // stops to each machine; one segment has no gateway link to disable.
  EXPECT_THAT(Seqs("TrafficService/Stop"), SizeIs(8));
  // One request for each machine, against the eight per-QCU stops above, which are two machines
  // with four QCUs each.
  EXPECT_THAT(Seqs("TrafficService/GwStop"), SizeIs(2));
  EXPECT_THAT(Seqs("GatewayService/ConfigureGatewayLink"), IsEmpty());
  // Two machines with two requests each, as the soft reset is asserted and then released.
  EXPECT_THAT(Seqs("GatewayService/ConfigureGatewayLinkSoftReset"), SizeIs(4));
  EXPECT_THAT(log_.Events("success"), SizeIs(1));
}

TEST_F(TeardownPartitionTest, AfterAConfigureThatStoppedHalfWay) {
  // The training asks one machine after the other, so machine 0 has trained its QCUs when machine
  // 1 refuses: the teardown meets machines in different states.
  SetFault(Machine(1), "QcuService/Training", grpc::StatusCode::INTERNAL);
  ASSERT_FALSE(core_->ConfigurePartition(Context::Background(), partition_, ConfigureMode::QCUOF).has_value());
  // The fault belongs to the configure only; the teardown is to run undisturbed.
  fleet_->faults().Clear();

  ASSERT_TRUE(core_->TeardownPartition(Context::Background(), partition_).has_value()) << log_.Text();

  ExpectTornDown();
}

// Runs without a configure before it, and both machines refuse all three methods. The teardown
// must still succeed and reach the same end state.
TEST_F(TeardownPartitionTest, PassesOverFailingTrafficStopsAndServiceTeardown) {
  for (const std::string& machine : {Machine(0), Machine(1)}) {
    for (const std::string method : {"TrafficService/Stop", "TrafficService/GwStop", "ServiceService/Teardown"}) {
      SetFault(machine, method, grpc::StatusCode::UNAVAILABLE);
    }
  }

  ASSERT_TRUE(core_->TeardownPartition(Context::Background(), partition_).has_value()) << log_.Text();

  ExpectTornDown();
  for (const std::string event : {"stop_traffic failed", "stop_gwtraffic failed", "teardown_service failed"}) {
    // One record for each step, not for each machine: three steps failing on two machines give
    // three events.
    EXPECT_THAT(log_.Events(event), SizeIs(1)) << event;
  }
  EXPECT_THAT(Seqs("QcuService/Detach"), SizeIs(2));
}

TEST_F(TeardownPartitionTest, AFailingResetEndsItAndStillDetaches) {
  SetFault(Machine(0), "QcuService/Reset", grpc::StatusCode::INTERNAL);

  // The reset is the first step after the attach, so it fails while the QCUs are held.
  const Result<void> done = core_->TeardownPartition(Context::Background(), partition_);

  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(),
            "agent d0-m0: error resetting QCUs rpc error: code = Internal desc = (Agent d0-m0: qcu_request: simulated "
            "failure)");
  EXPECT_THAT(log_.Events("reset_qcus failed"), SizeIs(1));
  // The step after the reset must not have been sent.
  EXPECT_THAT(Seqs("QcuService/Teardown"), IsEmpty());
  for (const std::string& machine : {Machine(0), Machine(1)}) {
    // Only the attach state is compared, since the failed reset leaves the configuration state
    // open.
    EXPECT_THAT(QcuStates(machine), Each(EndsWith(kDetached))) << machine;
  }
}

TEST_F(TeardownPartitionTest, TheStartedSequenceHandsOnWhatTheSynchronousOneReturns) {
  const struct {
    std::string refused;  // the method machine 0 refuses, if any
    std::string error;    // empty for a success
    std::string event;    // the event that tells how it ended
  } cases[] = {
      {"QcuService/Reset",
       "agent d0-m0: error resetting QCUs rpc error: code = Internal desc = (Agent d0-m0: qcu_request: simulated "
       "failure)",
       "reset_qcus failed"},
      {"", "", "success"},
  };
  // The journal, the faults and the log are emptied for each case, because the counts below are
  // per case: with a kept journal the second would find four detaches.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    fleet_->journal().Clear();
    fleet_->faults().Clear();
    log_.Clear();
    if (!c.refused.empty()) SetFault(Machine(0), c.refused, grpc::StatusCode::INTERNAL);
    const StartedOutcome<void> torn_down;

    core_->StartTeardownPartition(Context::Background(), partition_, torn_down.Receiver());

    const std::optional<Result<void>> outcome = torn_down.Wait();
    ASSERT_TRUE(outcome.has_value());
    // The arrow reaches the result inside the optional, and a success is compared as the empty
    // text.
    EXPECT_EQ(outcome->has_value() ? "" : outcome->error().message(), c.error);
    // The event tells which way the sequence ended, so a failure must name its step and a success
    // must be logged once.
    EXPECT_THAT(log_.Events(c.event), SizeIs(1));
    EXPECT_THAT(Seqs("QcuService/Detach"), SizeIs(2));
    if (c.error.empty()) ExpectTornDown();
  }
}

TEST_F(TeardownPartitionTest, TheStartedSequenceReturnsBeforeAHungMachineAnswers) {
  // The reset of machine 1 gets no answer, so the sequence stands still in the middle of its
  // steps.
  SetFault(Machine(1), "QcuService/Reset", grpc::StatusCode::OK, {}, /*hang=*/true);
  const Context ctx = Context::Background().WithCancel();
  const StartedOutcome<void> torn_down;

  // The sequence keeps a reference to the partition. The fixture's member outlives the wait below,
  // where a temporary would not.
  core_->StartTeardownPartition(ctx, partition_, torn_down.Receiver());

  // The request has to arrive first; otherwise the sequence might simply not have reached the
  // reset when it is found unfinished.
  ASSERT_TRUE(WaitUntil([&] { return Received(Machine(1), "QcuService/Reset") == 1; }, std::chrono::seconds(30)));
  EXPECT_FALSE(torn_down.Ended());
  // Ends the hung call. The steps still to come and the detach run under this same cancelled
  // context.
  ctx.Cancel();
  const std::optional<Result<void>> outcome = torn_down.Wait();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_THAT(outcome->error().message(), HasSubstr("agent d0-m1: error resetting QCUs rpc error: code = Canceled"));
  // A cancelled step is logged like a refused one.
  EXPECT_THAT(log_.Events("reset_qcus failed"), SizeIs(1));
}

// Two segments, one machine each, joined by gateway links: every step of
// the teardown has something to send.
class TwoSegmentTeardownTest : public PartitionFleetTest {
 protected:
  void SetUp() override {
    yornsim::GeneratorOptions options;
    options.domains = 2;
    ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
    // Two segments are needed for the gateway-link step to send anything: with one, refusing
    // ConfigureGatewayLink would have no effect and that case could not fail.
    partition_ = ConfigurablePartition({{"d0-m0"}, {"d1-m0"}}, fabric::GatewayRouting::GWRING);
  }

  fabric::Partition partition_;
};

// Once the QCUs are taken, a step that fails ends the teardown with its
// error: the steps after it are not sent, and the QCUs are still detached.
TEST_F(TwoSegmentTeardownTest, EachStepFromTheAttachOnEndsTheTeardownWhenItFails) {
  // The rows follow the order of the steps, so the next method in one row is the refused one in
  // the row below, down to the last step, which has only the success record after it.
  const struct {
    std::string refused;  // the method d0-m0 refuses
    std::string event;    // the step's failure record
    std::string next;     // what the step after it sends, or "success"
  } cases[] = {
      {"QcuService/Attach", "attach_qcus failed", "QcuService/Reset"},
      {"QcuService/Reset", "reset_qcus failed", "QcuService/Teardown"},
      {"QcuService/Teardown", "teardown_qcus failed", "GatewayService/ConfigureGatewayLink"},
      {"GatewayService/ConfigureGatewayLink", "teardown_gwlinks failed",
       "GatewayService/ConfigureGatewayLinkSoftReset"},
      {"GatewayService/ConfigureGatewayLinkSoftReset", "softreset_gwlinks failed", "success"},
  };
  // The cases share one fleet without a configure between them, so each teardown starts from what
  // the one before left behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    fleet_->journal().Clear();
    fleet_->faults().Clear();
    log_.Clear();
    // Only d0-m0 refuses. d1-m0 would accept the step, but one refusal is enough to end the
    // teardown.
    SetFault("d0-m0", c.refused, grpc::StatusCode::INTERNAL);

    const Result<void> done = core_->TeardownPartition(Context::Background(), partition_);

    ASSERT_FALSE(done.has_value());
    // Only this part is common to the errors, as the steps word theirs differently.
    EXPECT_THAT(done.error().message(), HasSubstr("simulated failure"));
    EXPECT_THAT(log_.Events(c.event), SizeIs(1)) << log_.Text();
    // The closing step sends nothing to the fleet, so its absence shows in the log and not in the
    // journal.
    if (c.next == "success") {
      EXPECT_THAT(log_.Events("success"), IsEmpty());
    } else {
      EXPECT_THAT(Seqs(c.next), IsEmpty());
    }
    // Both machines are sent a detach in each case, even the first, where d0-m0 refused the
    // attach.
    EXPECT_THAT(Seqs("QcuService/Detach"), SizeIs(2));
  }
}

}  // namespace
}  // namespace qavo::test
