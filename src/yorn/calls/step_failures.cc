/*
 * Wraps a step so that its error reaches a callback before the outcome, kept or replaced by
 * success, goes on to the completion.
 */
#include "yorn/calls/step_failures.h"

#include <utility>

namespace qavo {

AsyncStep SeeingFailure(AsyncStep step, FailureSeen seen) {
  return [step = std::move(step), seen = std::move(seen)](Completion<void> done) {
    step([seen, done = std::move(done)](Result<void> outcome) {
      // `seen` must be set here, since calling an empty std::function throws.
      if (!outcome) seen(outcome.error());
      done(std::move(outcome));
    });
  };
}

AsyncStep PassingOverFailure(AsyncStep step, FailureSeen seen) {
  return [step = std::move(step), seen = std::move(seen)](Completion<void> done) {
    step([seen, done = std::move(done)](Result<void> outcome) {
      if (!outcome && seen) seen(outcome.error());
      done({});
    });
  };
}

}  // namespace qavo
