// GrpcClientInterceptor wraps every call that the controller makes to one
// agent: it runs the call under the caller's Context, times it, writes one
// log record about it and, when the process exports metrics, records its
// latency in the process's histogram (agent_call_latency.h).
//
// One interceptor belongs to one agent connection and is made when the
// connection is dialled, with the agent's id at that time as its name; a
// later rename of the agent does not change it. Each call then takes one
// statement:
//
//   yorngrpc::InfoReply reply;
//   const Result<void> called = interceptor.UnaryClientInterceptor(
//       ctx, "/yorngrpc.InfoService/GetInfo", reply,
//       [&](grpc::ClientContext* call) { return stubs.info->GetInfo(call, request, &reply); });
//
// The lambda makes the call on the stub with the ClientContext it is given,
// which carries the context's deadline and cancellation; `method` is the
// call's full method path; `reply` is the message the call fills in. A
// failed call returns its status error (grpc_errors.h). Under a context
// that has already ended, the call is not made; it fails with the
// context's reason and is reported as any failed call.
//
// A call in gRPC's asynchronous form, which ends on another thread, is
// reported in two halves: an InterceptedCall, made as the call starts,
// holds its ClientContext (with the deadline and cancellation) and its
// start time until it ends; Report then reports it and gives its result,
// the same as UnaryClientInterceptor's (agent_connection.h).
//
// The record's event is "<name>_rpc_success" or "<name>_rpc_error", with
// the details method (the path without its leading "/yorngrpc."),
// target_host and target_port (empty when the target has no port),
// duration and error (the status message, empty on success). GetInfo is
// logged at notice with the reply's text as the detail "reply", GetVersion
// at debug level 2, every other method at notice.
//
// Thread-safety: immutable after construction; any number of calls may run
// through one interceptor at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "agent/agent_call_context.h"
#include "base/async/context.h"
#include "base/error/error.h"
#include "logging/logger.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace qavo {

namespace metrics {
class HistogramVec;
}  // namespace metrics

// What the interceptor keeps of one call while it is in flight: the call's
// gRPC context, tied to the Context the call runs under, and the time it
// started.
class InterceptedCall {
 public:
  explicit InterceptedCall(const Context& ctx) : bound_(ctx, client_context_) {}
  InterceptedCall(const InterceptedCall&) = delete;
  InterceptedCall& operator=(const InterceptedCall&) = delete;

  grpc::ClientContext& client_context() { return client_context_; }

 private:
  friend class GrpcClientInterceptor;

  grpc::ClientContext client_context_;
  // Declared after the context it cancels, so that it goes first.
  const AgentCallContext bound_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class GrpcClientInterceptor {
 public:
  // `target` is the connection's address, host:port. Without a latency
  // histogram (a process that exports no metrics) the calls are only
  // logged.
  GrpcClientInterceptor(std::string name, std::string_view target, LoggerPtr logger,
                        std::shared_ptr<metrics::HistogramVec> latency);

  // Makes the call `call(grpc::ClientContext*) -> grpc::Status` under `ctx`
  // and reports it.
  template <typename Call>
  Result<void> UnaryClientInterceptor(const Context& ctx, std::string_view method,
                                      const google::protobuf::Message& reply, Call&& call) const {
    InterceptedCall intercepted(ctx);
    std::optional<grpc::Status> status = EndedContextStatus(ctx);
    if (!status) status = std::forward<Call>(call)(&intercepted.client_context_);
    return Report(intercepted, method, reply, *status);
  }

  // Reports a call made under `call` that has ended with `status`, as
  // UnaryClientInterceptor does, and turns the status into the result: the
  // second half of a call started in gRPC's asynchronous form, whose end
  // runs on another thread.
  Result<void> Report(const InterceptedCall& call, std::string_view method, const google::protobuf::Message& reply,
                      const grpc::Status& status) const;

 private:
  // The record's event for a call that succeeded and one that failed.
  const std::string success_event_;
  const std::string error_event_;
  const std::string name_;
  std::string target_host_;
  std::string target_port_;
  const LoggerPtr logger_;
  // Null when the process exports no metrics.
  const std::shared_ptr<metrics::HistogramVec> latency_;
};

}  // namespace qavo
