// The staged reset of a set of QCUs.

#include <chrono>

#include "yorn/fabric_core.h"
#include "yorn/partition_steps.h"

namespace qavo {

Result<void> FabricCore::StagedQCUReset(const Context& ctx, const QcusByAgent& qcus) {
  // Every stage goes to every agent while any of them has more to run, up
  // to this many stages; an agent that wants more after the last is left
  // as it is.
  constexpr std::uint32_t kMaxStages = 100;
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t stages = 0;
  while (stages < kMaxStages) {
    Result<bool> more = partition_steps::ResetQcus(*this, ctx, qcus, stages);
    if (!more) return Fail(more.error());
    ++stages;
    if (!*more) break;
  }
  logger_->Debug2("reset", "duration", std::chrono::steady_clock::now() - start, "number_of_stages", stages);
  return {};
}

// Interim started form over the synchronous one.
void FabricCore::StartStagedQCUReset(const Context& ctx, const QcusByAgent& qcus, Completion<void> done) {
  done(StagedQCUReset(ctx, qcus));
}

}  // namespace qavo
