// The started forms of the partition steps against the simulated fleet:
// each returns once its calls are out, while the machines hold them, and
// ends once its context is cancelled. A step that waited for its agents
// would never return here.
#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fleet/partition_fleet_testing.h"
#include "yorn/partition/partition_steps.h"

namespace qavo::test {
namespace {

using std::chrono::seconds;
using testing::HasSubstr;

// What the steps work on, alive until each has ended.
struct StepSubject {
  // The first segment is d0-m0 and the second d1-m0, so QCU, service and gateway steps can all run
  // on it.
  fabric::Partition partition;
  // Derived once from `partition` and kept here, because a started form takes its arguments by
  // reference and may still use them after it has returned.
  QcusByAgent qcus;
  AgentIDs agents;
};

// A step started on `subject`, ending through `done`.
using StartStep = std::function<void(const StepSubject& subject, FabricCore&, const Context&, Completion<void>)>;

// One row of the table: the step to start, the method whose held call proves that the step is
// under way, and the text that shows the cancellation reached that call.
struct StartedStepCase {
  std::string name;
  std::string held;     // the method every machine holds until cancelled
  std::string failure;  // in the step's error once cancelled
  StartStep start;
};

// Runs each started step against two machines that hold its call, and checks that the step returns
// anyway and ends through `done` only after the cancel.
class StartedStepsTest : public PartitionFleetTest {
 protected:
  // Two segments of one machine each, joined by a gateway link.
  static constexpr const char* kMachines[] = {"d0-m0", "d1-m0"};

  void SetUp() override {
    yornsim::GeneratorOptions options;
    options.domains = 2;
    ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(options));
    // Two segments are needed: the gateway link step of a single-segment partition succeeds
    // without any call, so its held method would never be received.
    subject_.partition = ConfigurablePartition({{kMachines[0]}, {kMachines[1]}}, fabric::GatewayRouting::GWRING);
    subject_.qcus = subject_.partition.GetQcusByAgent();
    subject_.agents = subject_.partition.GetAgentIDs();
  }

  // Sums both machines, since the test needs to know only that some machine got the call, not
  // which one.
  std::size_t ReceivedByAny(const std::string& method) const {
    return Received(kMachines[0], method) + Received(kMachines[1], method);
  }

  StepSubject subject_;
};

TEST_F(StartedStepsTest, EveryStepReturnsBeforeItsAgentsAnswerAndEndsOnCancel) {
  using namespace partition_steps;
  // Steps that word an agent's failure themselves show "error <doing> QCUs" before the status; the
  // others show the operation's name with CANCELLED.
  const std::vector<StartedStepCase> cases = {
      {"attach", "QcuService/Attach", "error attaching to QCUs rpc error: code = Canceled desc = ",
       [](const StepSubject& t, FabricCore& core, const Context& ctx, Completion<void> done) {
         StartAttachToQcus(core, ctx, t.qcus, std::move(done));
       }},
      {"detach", "QcuService/Detach", "error detaching from QCUs rpc error: code = Canceled desc = ",
       [](const StepSubject& t, FabricCore& core, const Context& ctx, Completion<void> done) {
         StartDetachFromQcus(core, ctx, t.qcus, std::move(done));
       }},
      {"reset stage", "QcuService/Reset", "error resetting QCUs rpc error: code = Canceled desc = ",
       [](const StepSubject& t, FabricCore& core, const Context& ctx, Completion<void> done) {
         // A reset stage ends with a bool, the table's `done` takes none: a failure is passed on
         // and the answer about further stages is dropped.
         StartResetQcus(core, ctx, t.qcus, 0, [done = std::move(done)](Result<bool> more) {
           if (!more) return done(Fail(more.error()));
           done({});
         });
       }},
      {"staged reset", "QcuService/Reset", "error resetting QCUs rpc error: code = Canceled desc = ",
       [](const StepSubject& t, FabricCore& core, const Context& ctx, Completion<void> done) {
         // The whole sequence meets the same hold and text as the single stage, because its first
         // stage is already stuck.
         core.StartStagedQCUReset(ctx, t.qcus, std::move(done));
       }},
      {"teardown", "QcuService/Teardown", "error tearing down QCUs rpc error: code = Canceled desc = ",
       [](const StepSubject& t, FabricCore& core, const Context& ctx, Completion<void> done) {
         StartTeardownQcus(core, ctx, t.qcus, std::move(done));
       }},
      {"gateway soft reset", "GatewayService/ConfigureGatewayLinkSoftReset", "gateway_configure_soft_reset: CANCELLED",
       [](const StepSubject& t, FabricCore& core, const Context& ctx, Completion<void> done) {
         StartSoftResetQcuGwLinks(core, ctx, t.agents, std::move(done));
       }},
      {"training start", "QcuService/Training",
       // The first failure in the agents' order.
       "(Agent d0-m0: qcu_training: CANCELLED)",
       [](const StepSubject& t, FabricCore& core, const Context& ctx, Completion<void> done) {
         StartQcuTraining(core, ctx, t.qcus, std::move(done));
       }},
      // The configuration follows the services' teardown, which answers.
      {"service configure", "ServiceService/Configure", "service_configure: CANCELLED",
       [](const StepSubject& t, FabricCore& core, const Context& ctx, Completion<void> done) {
         StartConfigureService(core, ctx, t.partition, std::move(done));
       }},
      {"service teardown", "ServiceService/Teardown", "service_teardown: CANCELLED",
       [](const StepSubject& t, FabricCore& core, const Context& ctx, Completion<void> done) {
         StartTeardownService(core, ctx, t.partition, std::move(done));
       }},
      {"gateway links", "GatewayService/ConfigureGatewayLink", "gateway_configure_gw_link: CANCELLED",
       [](const StepSubject& t, FabricCore& core, const Context& ctx, Completion<void> done) {
         StartConfigureQcuGwLinks(core, ctx, true, t.partition, std::move(done));
       }},
  };
  for (const StartedStepCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fleet. Without the clearing, the staged reset would count the
    // QcuService/Reset calls of the case before it and pass the wait at once, and old holds would
    // go on holding their methods.
    fleet_->faults().Clear();
    fleet_->journal().Clear();
    for (const char* machine : kMachines) ASSERT_NO_FATAL_FAILURE(SetFault(machine, c.held, grpc::OK, {}, true));
    // A fresh context per case, as the one before has been cancelled and would end the next step
    // early.
    const Context ctx = Context::Background().WithCancel();
    std::mutex mu;
    std::optional<Result<void>> outcome;  // guarded by mu
    auto ended = [&] {
      std::lock_guard lock(mu);
      return outcome.has_value();
    };
    // Turns true only after the start call has come back, which tells a started step from one that
    // waits inside it.
    std::atomic<bool> returned = false;
    // The step starts on a thread of its own, so that one that blocks fails the wait below instead
    // of hanging the test. `starter` is declared after everything its lambda refers to and is
    // therefore joined before those locals go.
    std::jthread starter([&] {
      c.start(subject_, *core_, ctx, [&](Result<void> result) {
        std::lock_guard lock(mu);
        outcome.emplace(std::move(result));
      });
      returned = true;
    });

    // One received call is enough: the training start asks the second machine only after the first
    // has answered, which it does not do while held.
    const bool held = WaitUntil([&] { return returned && ReceivedByAny(c.held) > 0; }, seconds(30));
    // Not an ASSERT: leaving here would skip the cancel, and joining a step still stuck on its
    // held call could then block.
    EXPECT_TRUE(held) << "returned: " << returned << ", held calls: " << ReceivedByAny(c.held);
    EXPECT_FALSE(ended());

    ctx.Cancel();
    ASSERT_TRUE(WaitUntil(ended, seconds(30)));
    starter.join();
    // Reading without `mu` is fine here, since ended() has seen the value under the lock and so
    // the write comes before these reads.
    ASSERT_FALSE(*outcome);
    EXPECT_THAT(outcome->error().message(), HasSubstr(c.failure));
  }
}

}  // namespace
}  // namespace qavo::test
