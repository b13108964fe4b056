// The call's logger: the child of the root logger that the request-logging
// step makes for each call, tagged with the call's method, caller, peer and
// request identifier. It travels in the call's context; handlers log
// through it, and code that runs outside a call falls back to a logger of
// its own.
//
// Thread-safety: pure functions of the context.
#pragma once

#include "base/async/context.h"
#include "logging/logger.h"

namespace qavo {

// A child of `ctx` that carries `logger` as the call's logger.
Context WithCallLogger(const Context& ctx, LoggerPtr logger);

// The call's logger that `ctx` carries, or null.
const Logger* CallLogger(const Context& ctx);

// The call's logger that `ctx` carries, or `own` outside a call.
const Logger& CallLoggerOr(const Context& ctx, const Logger& own);

}  // namespace qavo
