#include "rpc/call_dispatch.h"

#include <grpcpp/server_context.h>

#include <utility>

#include "rpc/call_status.h"
#include "rpc/incoming_metadata.h"

namespace qavo {
namespace {

// A context that ends at the call's deadline, if the caller set one.
Context ContextOfCall(const grpc::ServerContext& call) {
  const gpr_timespec deadline = call.raw_deadline();
  if (gpr_time_cmp(deadline, gpr_inf_future(deadline.clock_type)) == 0) return Context::Background().WithCancel();
  // gRPC tells the deadline on the system clock; contexts keep it on the
  // steady clock, as the time left from now.
  const auto left = call.deadline() - std::chrono::system_clock::now();
  return Context::Background().WithDeadline(Context::Clock::now() +
                                            std::chrono::duration_cast<Context::Clock::duration>(left));
}

}  // namespace

CallDispatch::CallDispatch(UnaryInterceptor interceptor, std::chrono::nanoseconds cancel_poll_period)
    : interceptor_(std::move(interceptor)), watcher_(cancel_poll_period) {}

grpc::Status CallDispatch::Serve(const grpc::ServerContext& call, std::string_view method,
                                 const google::protobuf::Message& request, const UnaryNext& operation) const {
  const Context ends = ContextOfCall(call);
  const auto watch = watcher_.Watch([&call] { return call.IsCancelled(); }, ends);
  const CallInfo info = CallInfoOf(method, call);
  const Context ctx = WithIncomingMetadata(ends, info.metadata);
  const Result<void> outcome = interceptor_ ? interceptor_(ctx, request, info, operation) : operation(ctx);
  if (!outcome) return CallStatus(outcome.error());
  return grpc::Status::OK;
}

}  // namespace qavo
