/*
 * Ties one gRPC call to a Context and words its failure. The constructor carries metadata,
 * deadline and cancellation over to the gRPC client context; after the call, Failure compares the
 * status with the Context to tell whether the Context ended it. Ended gives the same wording for a
 * call that is never started.
 */
#include "cli/client/controller_call.h"

#include <chrono>

#include <fmt/format.h>
#include <grpc/support/time.h>
#include <grpcpp/support/status.h>

#include "cli/client/controller_errors.h"

namespace qavo::cli {

ControllerCall::ControllerCall(const Context& ctx, const std::map<std::string, std::string>& metadata) : ctx_(ctx) {
  for (const auto& [key, value] : metadata) call_.AddMetadata(key, value);
  if (const auto deadline = ctx.Deadline()) {
    // The two clocks differ, so the time left is carried over, not the time point: 5 s left
    // becomes gRPC's now plus 5 s.
    const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Context::Clock::now());
    // gpr_time_add saturates, so a far deadline does not overflow.
    call_.set_deadline(
        gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_nanos(remaining.count(), GPR_TIMESPAN)));
  }
  // With a token that is already stopped, the callback runs inside emplace, so call_ must exist by
  // then.
  if (const std::stop_token token = ctx.StopToken(); token.stop_possible())
    on_stop_.emplace(token, CancelCall{ctx, &call_});
}

void ControllerCall::CancelCall::operator()() const {
  if (const auto err = ctx.Err(); err && Is(*err, kCanceled)) call->TryCancel();
}

namespace {

// The status error of a call that the end of its context stopped.
Error ContextStatusError(const Error& ended) {
  return ControllerStatusError(
      Is(ended, kDeadlineExceeded) ? grpc::StatusCode::DEADLINE_EXCEEDED : grpc::StatusCode::CANCELLED,
      ended.message());
}

}  // namespace

Error ControllerCall::Failure(const grpc::Status& status, std::string_view address) const {
  const bool by_context =
      status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED || status.error_code() == grpc::StatusCode::CANCELLED;
  // The code comes from the Context, not from the status: a CANCELLED status after the deadline
  // has passed is reported as DeadlineExceeded.
  if (const std::optional<Error> ended = ctx_.Err(); ended && by_context) return ContextStatusError(*ended);
  if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED && status.error_message().empty()) {
    return ControllerStatusError(status.error_code(), fmt::format("the method is not served at {}", address));
  }
  return ControllerStatusError(status.error_code(), status.error_message());
}

std::optional<Error> ControllerCall::Ended(const Context& ctx) {
  if (const std::optional<Error> ended = ctx.Err()) return ContextStatusError(*ended);
  return std::nullopt;
}

}  // namespace qavo::cli
