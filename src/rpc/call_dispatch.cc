#include "rpc/call_dispatch.h"

#include <grpcpp/server_context.h>
#include <grpcpp/support/server_callback.h>

#include <chrono>
#include <utility>

#include "rpc/call_status.h"
#include "rpc/incoming_metadata.h"

namespace qavo {
namespace {

// A context that ends at the call's deadline, if the caller set one.
Context ContextOfCall(const grpc::ServerContextBase& call) {
  const gpr_timespec deadline = call.raw_deadline();
  if (gpr_time_cmp(deadline, gpr_inf_future(deadline.clock_type)) == 0) return Context::Background().WithCancel();
  // gRPC tells the deadline on the system clock; contexts keep it on the
  // steady clock, as the time left from now.
  const auto left = call.deadline() - std::chrono::system_clock::now();
  return Context::Background().WithDeadline(Context::Clock::now() +
                                            std::chrono::duration_cast<Context::Clock::duration>(left));
}

// One call from its start to gRPC's end of it, when it deletes itself.
class DispatchedCall final : public grpc::ServerUnaryReactor {
 public:
  DispatchedCall(grpc::CallbackServerContext& call, std::string_view method, UnaryOperation operation,
                 EncodeReply encode)
      : ends_(ContextOfCall(call)),
        info_(CallInfoOf(method, call)),
        operation_(std::move(operation)),
        encode_(std::move(encode)) {}

  // The call's own context, which ends with the call.
  const Context& ends() const { return ends_; }

  void Run(const UnaryInterceptor& interceptor, const google::protobuf::Message& request) {
    const Context ctx = WithIncomingMetadata(ends_, info_.metadata);
    UnaryDone finish = [this](Result<void> outcome) {
      ends_.Cancel();  // the call is over, and so is its context
      Finish(outcome ? encode_() : StatusOf(outcome));
    };
    UnaryNext operation = [this](const Context& op_ctx, UnaryDone done) { done(operation_(op_ctx)); };
    if (interceptor) {
      interceptor(ctx, request, info_, std::move(operation), std::move(finish));
    } else {
      operation(ctx, std::move(finish));
    }
  }

  // gRPC's notice that the call ended early: the client cancelled it or
  // went away, its deadline passed, or the server is stopping. It comes
  // once the call has left Start (at once for a call that waits, such as
  // one parked behind the service lock), and at the end of Start for a
  // call that ended during it.
  void OnCancel() override { CancellationWatcher::EndCall(ends_); }

  void OnDone() override { delete this; }

 private:
  // A call that fails once its deadline has passed ends as gRPC ends such
  // calls, whatever its failure: its client sees the deadline, whether
  // gRPC or the call's own wait noticed it first.
  grpc::Status StatusOf(const Result<void>& outcome) const {
    if (outcome) return grpc::Status::OK;
    if (const auto deadline = ends_.Deadline(); deadline && Context::Clock::now() >= *deadline) {
      return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
    }
    return CallStatus(outcome.error());
  }

  const Context ends_;
  const CallInfo info_;
  const UnaryOperation operation_;
  const EncodeReply encode_;
};

}  // namespace

CallDispatch::CallDispatch(UnaryInterceptor interceptor, CancellationWatcherTimings cancellation)
    : interceptor_(std::move(interceptor)), watcher_(cancellation) {}

grpc::ServerUnaryReactor* CallDispatch::Start(grpc::CallbackServerContext& call, std::string_view method,
                                              const google::protobuf::Message& request, UnaryOperation operation,
                                              EncodeReply encode) const {
  auto* dispatched = new DispatchedCall(call, method, std::move(operation), std::move(encode));
  // The steps that run here, before gRPC can tell the reactor of a
  // cancellation, are watched; gRPC deletes the call only after Start.
  const CancellationWatcher::CallWatch watch =
      watcher_.Watch([&call] { return call.IsCancelled(); }, dispatched->ends());
  dispatched->Run(interceptor_, request);
  return dispatched;
}

}  // namespace qavo
