#include "rpc/call_dispatch.h"

#include <grpcpp/server_context.h>
#include <grpcpp/support/server_callback.h>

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

// One call from its start to gRPC's end of it, when it deletes itself. Its
// context is watched until then.
class DispatchedCall final : public grpc::ServerUnaryReactor {
 public:
  DispatchedCall(grpc::CallbackServerContext& call, std::string_view method, UnaryOperation operation,
                 EncodeReply encode, CancellationWatcher& watcher)
      : ends_(ContextOfCall(call)),
        watch_(watcher.Watch([&call] { return call.IsCancelled(); }, ends_)),
        info_(CallInfoOf(method, call)),
        operation_(std::move(operation)),
        encode_(std::move(encode)) {}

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

  // gRPC tells of a client's cancellation (or a passed deadline) once the
  // call has left Start: a call parked behind a lock ends at once. A call
  // that ends early inside Start is noticed by the watcher.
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
  const CancellationWatcher::CallWatch watch_;
  const CallInfo info_;
  const UnaryOperation operation_;
  const EncodeReply encode_;
};

}  // namespace

CallDispatch::CallDispatch(UnaryInterceptor interceptor, std::chrono::nanoseconds cancel_poll_period)
    : interceptor_(std::move(interceptor)), watcher_(cancel_poll_period) {}

grpc::ServerUnaryReactor* CallDispatch::Start(grpc::CallbackServerContext& call, std::string_view method,
                                              const google::protobuf::Message& request,
                                              UnaryOperation operation, EncodeReply encode) const {
  auto* dispatched = new DispatchedCall(call, method, std::move(operation), std::move(encode), watcher_);
  dispatched->Run(interceptor_, request);
  return dispatched;
}

}  // namespace qavo
