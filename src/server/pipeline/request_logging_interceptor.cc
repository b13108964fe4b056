/*
 * Logs a gRPC call before and after the rest of its pipeline runs. The call operator builds a
 * tagged logger for the call, writes the request, and hands `next` a context that carries the
 * logger. The continuation it passes along writes the closing record with LogCallEnd and then
 * gives the outcome to `done`. The object keeps nothing per call: start times, method and logger
 * travel in that continuation.
 */
#include "server/pipeline/request_logging_interceptor.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error/status_error.h"
#include "base/text/quote.h"
#include "base/text/time_text.h"
#include "base/values/random_id.h"
#include "logging/logger_impl.h"
#include "schema/canonical_json.h"
#include "server/authorization/call_metadata.h"
#include "server/pipeline/call_logger.h"

namespace qavo {
namespace {

// Cut from the front of a full method path, so "/yorngrpc.UserService/CreatePartition" is logged
// as "UserService/CreatePartition"; a path without it is logged whole.
constexpr std::string_view kPackagePrefix = "/yorngrpc.";

// The call's deadline on the system clock, told by the context on the
// steady clock.
std::optional<std::chrono::system_clock::time_point> SystemDeadline(const Context& ctx) {
  const std::optional<Context::Clock::time_point> deadline = ctx.Deadline();
  if (!deadline) return std::nullopt;
  // The two clocks share no origin, so only the time left is carried over: 5 s left becomes the
  // system time now plus 5 s. A passed deadline leaves a negative rest and so gives a time in the
  // past.
  const auto left = *deadline - Context::Clock::now();
  return std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
}

}  // namespace

GrpcServerLoggerInterceptor::GrpcServerLoggerInterceptor(LoggerPtr logger, bool secure)
    : logger_(std::move(logger)), secure_(secure) {}

LoggerPtr GrpcServerLoggerInterceptor::CallLoggerFor(const Context& ctx, std::string_view method,
                                                     const CallInfo& info) const {
  // Keys and values alternate in one flat list, so each insert below adds a pair. A tag whose
  // value can't be had is left out and the call goes on.
  std::vector<std::string> tags{"grpc.method", std::string(method)};
  if (Result<UserID> user = GetUserIDFromMetadata(ctx, secure_)) {
    tags.insert(tags.end(), {"user_id", user->String()});
  }
  if (std::string peer = PeerAddress(info.peer); !peer.empty()) {
    tags.insert(tags.end(), {"grpc.peer", std::move(peer)});
  }
  if (Result<std::string> request_id = GenerateWithPrefix("grpc-request-")) {
    tags.insert(tags.end(), {"grpc.request_id", std::move(*request_id)});
  }
  const std::vector<LogValue> values(tags.begin(), tags.end());
  return NewFromLogger(logger_, std::span<const LogValue>(values));
}

void GrpcServerLoggerInterceptor::operator()(const Context& ctx, const google::protobuf::Message& request,
                                             const CallInfo& info, UnaryNext next, UnaryDone done) const {
  const auto start = std::chrono::system_clock::now();
  // The system clock gives the times that are printed, the steady clock the duration, which a
  // clock adjustment during the call therefore can't distort.
  const auto started = std::chrono::steady_clock::now();
  std::string_view method = info.method;
  if (method.starts_with(kPackagePrefix)) method.remove_prefix(kPackagePrefix.size());

  const LoggerPtr call_logger = CallLoggerFor(ctx, method, info);
  const std::string calling = fmt::format("{} calling...", method);
  // A request that can't be turned into JSON still gets its "calling..." record, without the
  // request.
  if (const Result<std::string> json = CanonicalJsonLine(request)) {
    call_logger->Info(calling, "request", *json);
  } else {
    call_logger->Info(calling);
  }

  // The method is captured as a string because a view would not keep its text alive until the
  // continuation runs.
  next(WithCallLogger(ctx, call_logger),
       [ctx, method = std::string(method), call_logger, start, started, done = std::move(done)](Result<void> outcome) {
         // Logged first, since `done` takes the outcome by move.
         LogCallEnd(ctx, method, *call_logger, start, started, outcome);
         done(std::move(outcome));
       });
}

void GrpcServerLoggerInterceptor::LogCallEnd(const Context& ctx, std::string_view method, const Logger& call_logger,
                                             std::chrono::system_clock::time_point start,
                                             std::chrono::steady_clock::time_point started,
                                             const Result<void>& outcome) {
  const auto end = std::chrono::system_clock::now();
  const std::int64_t duration_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  const std::string start_time = Rfc3339Local(start);
  const std::string end_time = Rfc3339Local(end);
  const std::optional<std::chrono::system_clock::time_point> deadline = SystemDeadline(ctx);
  const std::string deadline_time = deadline ? Rfc3339Local(*deadline) : std::string();

  std::vector<LogValue> details{"start_time", start_time};
  if (deadline) details.insert(details.end(), {"grpc.deadline", deadline_time});
  details.insert(details.end(), {"end_time", end_time, "duration_us", duration_us});
  if (outcome) {
    details.insert(details.end(), {"status", "ok"});
    call_logger.Write(Severity::kInfo, fmt::format("{} succeeded", method), details);
    return;
  }
  const std::string error = StatusErrorText(outcome.error());
  details.insert(details.end(), {"status", "failure", "error", error});
  call_logger.Write(Severity::kError, fmt::format("{} failed. Error: {}", method, Quote(error)), details);
}

}  // namespace qavo
