// The staged reset of a set of QCUs: stage after stage, each started by the
// end of the one before, so that no thread waits between them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "yorn/calls/await_releasing_slot.h"
#include "yorn/fabric_core.h"
#include "yorn/partition/partition_steps.h"

namespace qavo {
namespace {

// Every stage goes to every agent while any of them has more to run, up to
// this many stages; an agent that wants more after the last is left as it
// is.
constexpr std::uint32_t kMaxResetStages = 100;

// One staged reset under way. Its stages follow one another, so its state
// needs no lock; the stage under way holds the run.
class StagedResetRun : public std::enable_shared_from_this<StagedResetRun> {
 public:
  StagedResetRun(FabricCore& core, Context ctx, const QcusByAgent& qcus, Completion<void> done)
      : core_(core), ctx_(std::move(ctx)), qcus_(qcus), done_(std::move(done)) {}

  // Stages end inline on agents that answer on the calling thread; the
  // recursion that gives is bounded by the stage limit.
  void Stage(std::uint32_t stage) {
    partition_steps::StartResetQcus(
        core_, ctx_, qcus_, stage, [self = shared_from_this(), stage](const Result<bool>& more) {
          if (!more) return self->End(Fail(more.error()));
          const std::uint32_t stages = stage + 1;
          if (*more && stages < kMaxResetStages) return self->Stage(stages);
          self->core_.logger().Debug2("reset", "duration", std::chrono::steady_clock::now() - self->start_,
                                      "number_of_stages", stages);
          self->End({});
        });
  }

 private:
  void End(Result<void> outcome) {
    Completion<void> done = std::move(done_);
    done(std::move(outcome));
  }

  FabricCore& core_;
  const Context ctx_;
  const QcusByAgent& qcus_;  // the caller's, alive until done_ has run
  Completion<void> done_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

void FabricCore::StartStagedQCUReset(const Context& ctx, const QcusByAgent& qcus, Completion<void> done) {
  std::make_shared<StagedResetRun>(*this, ctx, qcus, std::move(done))->Stage(0);
}

Result<void> FabricCore::StagedQCUReset(const Context& ctx, const QcusByAgent& qcus) {
  return AwaitReleasingSlot<void>([&](Completion<void> done) { StartStagedQCUReset(ctx, qcus, std::move(done)); });
}

}  // namespace qavo
