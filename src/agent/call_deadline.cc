/*
 * Picks the earlier of two deadlines and hangs a child context on it.
 */
#include "agent/call_deadline.h"

namespace qavo {

Context::Clock::time_point CallDeadline(const Context& caller, std::chrono::nanoseconds limit) {
  const auto bounded = Context::Clock::now() + limit;
  const auto deadline = caller.Deadline();
  // Equal deadlines fall through, keeping the call's a nanosecond earlier.
  if (!deadline || *deadline > bounded) return bounded;
  return *deadline - std::chrono::nanoseconds(1);
}

Context CallContext(const Context& caller, std::chrono::nanoseconds limit) {
  return caller.WithDeadline(CallDeadline(caller, limit));
}

}  // namespace qavo
