// The teardown sequence of a partition and the stop of its traffic.

#include <array>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/log_value.h"
#include "yorn/calls/await_releasing_slot.h"
#include "yorn/calls/step_failures.h"
#include "yorn/fabric_core.h"
#include "yorn/partition/partition_steps.h"
#include "yorn/partition/traffic_stops.h"

namespace qavo {

// What the steps of one teardown share. The step closures hold it through a shared pointer to
// const, so it lives as long as any of them may still run, and no step can change it for the next.
struct FabricCore::TeardownRun {
  // The sequence's own copy: every step is asked under it.
  Context ctx;
  // The caller's, alive until the sequence's outcome has been handed on.
  const fabric::Partition& partition;
  LoggerPtr log;
  QcusByAgent qcus;
  AgentIDs agents;
};

// Runs the steps in turn and then the detach, whatever the steps returned, so a failed teardown
// does not keep the QCUs attached. The core is captured as a bare pointer and must outlive the
// sequence.
void FabricCore::StartTeardownPartition(const Context& ctx, const fabric::Partition& partition, Completion<void> done) {
  auto run = std::make_shared<const TeardownRun>(
      TeardownRun{.ctx = ctx,
                  .partition = partition,
                  .log = logger_->Child(std::array<LogValue, 2>{"operation", "teardown"}),
                  .qcus = partition.GetQcusByAgent(),
                  .agents = partition.GetAgentIDs()});
  run->log->Info("starting...");
  // Mutable because the outcome and the completion are moved on into the detach's callback.
  InTurn(TeardownSteps(run), [this, run, done = std::move(done)](Result<void> torn_down) mutable {
    // The detach's own result is dropped: the caller gets the outcome of the steps.
    partition_steps::StartDetachFromQcus(
        *this, run->ctx, run->qcus,
        [run, torn_down = std::move(torn_down), done = std::move(done)](Result<void>) { done(torn_down); });
  });
}

Result<void> FabricCore::TeardownPartition(const Context& ctx, const fabric::Partition& partition) {
  // Capturing by reference is fine here, since the call waits for the outcome and the arguments
  // outlive the sequence.
  return AwaitReleasingSlot<void>(
      [&](Completion<void> done) { StartTeardownPartition(ctx, partition, std::move(done)); });
}

// Only builds the list; nothing is sent until InTurn runs it.
std::vector<AsyncStep> FabricCore::TeardownSteps(const std::shared_ptr<const TeardownRun>& run) {
  // The event is kept as a view and read when a step fails, long after this function has returned.
  // It must therefore be a string literal, as it is in each use below.
  const auto logged = [run](std::string_view event) -> FailureSeen {
    return [run, event](const Error& err) { run->log->Error(event, "why", err); };
  };
  // Traffic and services that will not stop are passed over: the reset
  // below ends them all the same.
  return {
      PassingOverFailure(
          [this, run](Completion<void> done) { StartStopTraffic(run->ctx, *this, run->partition, std::move(done)); },
          logged("stop_traffic failed")),
      PassingOverFailure(
          [this, run](Completion<void> done) { StartStopGwTraffic(run->ctx, *this, run->partition, std::move(done)); },
          logged("stop_gwtraffic failed")),
      PassingOverFailure(
          [this, run](Completion<void> done) {
            partition_steps::StartTeardownService(*this, run->ctx, run->partition, std::move(done));
          },
          logged("teardown_service failed")),
      SeeingFailure(
          [this, run](Completion<void> done) {
            // From here on a failure is logged and also ends the sequence. The attach comes before
            // the steps that reset and tear down the QCUs.
            partition_steps::StartAttachToQcus(*this, run->ctx, run->qcus, std::move(done));
          },
          logged("attach_qcus failed")),
      SeeingFailure([this, run](Completion<void> done) { StartStagedQCUReset(run->ctx, run->qcus, std::move(done)); },
                    logged("reset_qcus failed")),
      SeeingFailure(
          [this, run](Completion<void> done) {
            partition_steps::StartTeardownQcus(*this, run->ctx, run->qcus, std::move(done));
          },
          logged("teardown_qcus failed")),
      SeeingFailure(
          [this, run](Completion<void> done) {
            // The false asks for the gateway links to be disabled.
            partition_steps::StartConfigureQcuGwLinks(*this, run->ctx, false, run->partition, std::move(done));
          },
          logged("teardown_gwlinks failed")),
      SeeingFailure(
          [this, run](Completion<void> done) {
            partition_steps::StartSoftResetQcuGwLinks(*this, run->ctx, run->agents, std::move(done));
          },
          logged("softreset_gwlinks failed")),
      [run](Completion<void> done) {
        // Reached only when no step since the attach has failed. It is logged before the detach,
        // so it says nothing about that.
        run->log->Info("success");
        done({});
      },
  };
}

// On its own the stop returns its failure to the caller, whereas the teardown logs it and goes on.
Result<void> FabricCore::StopTraffic(const Context& ctx, const fabric::Partition& partition) {
  return Await<void>([&](Completion<void> done) { StartStopTraffic(ctx, *this, partition, std::move(done)); });
}

}  // namespace qavo
