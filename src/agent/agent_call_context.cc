/*
 * Translates a Context's deadline and cancellation into gRPC's terms, and an ended Context into a
 * gRPC status. The constructor sets the deadline before it registers the cancel callback, since
 * that callback may run immediately.
 */
#include "agent/agent_call_context.h"

#include <chrono>

#include <grpc/support/time.h>
#include <grpcpp/client_context.h>

namespace qavo {

AgentCallContext::AgentCallContext(const Context& ctx, grpc::ClientContext& call) {
  if (const auto deadline = ctx.Deadline()) {
    // Only the remaining time is carried over to gRPC's monotonic clock; a deadline already past
    // gives a negative span.
    const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Context::Clock::now());
    // gpr_time_add saturates, so a far deadline does not overflow.
    call.set_deadline(gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_nanos(remaining.count(), GPR_TIMESPAN)));
  }
  const std::stop_token token = ctx.StopToken();
  // The callback copies the context but only points to the call, which must outlive it.
  if (token.stop_possible()) on_stop_.emplace(token, CancelCall{ctx, &call});
}

void AgentCallContext::CancelCall::operator()() const {
  // Runs at once when the context has already ended.
  if (const auto err = ctx.Err(); err && Is(*err, kCanceled)) call->TryCancel();
}

std::optional<grpc::Status> EndedContextStatus(const Context& ctx) {
  const std::optional<Error> err = ctx.Err();
  if (!err) return std::nullopt;
  if (Is(*err, kCanceled)) return grpc::Status(grpc::StatusCode::CANCELLED, "CANCELLED");
  return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
}

}  // namespace qavo
