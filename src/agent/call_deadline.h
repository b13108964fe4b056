// The context of one remote call to an agent: derived from the caller's
// context, so that cancelling the caller cancels the call, and bounded by
// the agent's per-call time-out. A caller's deadline closer than that
// time-out bounds the call instead, one nanosecond before it, so that the
// call's own deadline is the one that runs out and the call ends with
// DEADLINE_EXCEEDED rather than a cancellation.
//
// Thread-safety: pure functions.
#pragma once

#include <chrono>

#include "base/async/context.h"

namespace qavo {

// The deadline of one call made under `caller`: `limit` from now when the
// caller has no deadline or one further away than `limit`, else one
// nanosecond before the caller's deadline (which may have passed).
Context::Clock::time_point CallDeadline(const Context& caller, std::chrono::nanoseconds limit);

// A child of `caller` that ends at CallDeadline(caller, limit).
Context CallContext(const Context& caller, std::chrono::nanoseconds limit);

}  // namespace qavo
