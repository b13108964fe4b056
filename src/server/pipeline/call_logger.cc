/*
 * Keeps the call's logger in the context under a key private to this file, so it is set and read
 * only through these functions; a context without one yields null or the caller's fallback.
 */
#include "server/pipeline/call_logger.h"

#include <utility>

namespace qavo {
namespace {

constinit const ContextKey<LoggerPtr> kCallLogger("call-logger");

}  // namespace

Context WithCallLogger(const Context& ctx, LoggerPtr logger) { return ctx.WithValue(kCallLogger, std::move(logger)); }

const Logger* CallLogger(const Context& ctx) {
  const LoggerPtr* logger = ctx.Value(kCallLogger);
  return logger != nullptr ? logger->get() : nullptr;
}

const Logger& CallLoggerOr(const Context& ctx, const Logger& own) {
  const Logger* call_logger = CallLogger(ctx);
  return call_logger != nullptr ? *call_logger : own;
}

}  // namespace qavo
