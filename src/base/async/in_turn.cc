#include "base/async/in_turn.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace qavo {
namespace {

void RunFrom(std::shared_ptr<const std::vector<AsyncStep>> steps, std::size_t next, Completion<void> done) {
  if (next == steps->size()) return done({});
  // Holds the step while it runs: its completion may end the run, and let
  // go of the steps, before the step has returned.
  const std::shared_ptr<const std::vector<AsyncStep>> running = steps;
  (*running)[next]([steps = std::move(steps), next, done = std::move(done)](Result<void> result) mutable {
    if (!result) return done(std::move(result));
    RunFrom(std::move(steps), next + 1, std::move(done));
  });
}

}  // namespace

void InTurn(std::vector<AsyncStep> steps, Completion<void> done) {
  RunFrom(std::make_shared<const std::vector<AsyncStep>>(std::move(steps)), 0, std::move(done));
}

}  // namespace qavo
