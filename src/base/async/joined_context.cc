/*
 * Makes the cancellable child first, then ties a copy of it to the second context's stop.
 */
#include "base/async/joined_context.h"

namespace qavo {

JoinedContext::JoinedContext(const Context& parent, const Context& also_ending_with)
    : ctx_(parent.WithCancel()),
      link_(also_ending_with.StopToken(), std::function<void()>([ctx = ctx_] { ctx.Cancel(); })) {}

}  // namespace qavo
