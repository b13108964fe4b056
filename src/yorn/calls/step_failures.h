// Steps run in turn (base/async/in_turn.h) whose failures are seen on the way: a
// sequence that logs or reports the failure of a step where it happens, and
// one that goes on past steps whose failure does not matter to it (a
// clean-up, a stop of traffic that a reset ends all the same).
//
// Thread-safety: `seen` runs on whichever thread ends the step and must not
// block.
#pragma once

#include <functional>

#include "base/async/in_turn.h"
#include "base/error/error.h"

namespace qavo {

// What a failure of a step is handed to before the run goes on.
using FailureSeen = std::function<void(const Error&)>;

// `step`, whose failure is handed to `seen` and then ends the run as
// before.
AsyncStep SeeingFailure(AsyncStep step, FailureSeen seen);

// `step`, whose failure is handed to `seen` (when there is one) and passed
// over: the step succeeds whatever its outcome.
AsyncStep PassingOverFailure(AsyncStep step, FailureSeen seen = {});

}  // namespace qavo
