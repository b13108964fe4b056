#include "yorn-sim/fleet/call_dispatcher.h"

#include <atomic>
#include <memory>

#include <google/protobuf/message.h>

namespace qavo::yornsim {
namespace {

// One call. Exactly one of the handler's answer, the injected error and the
// cancellation finishes it: whoever claims `finished` first. The reactor
// lives until gRPC reports the call done, which happens only after Finish,
// so the claimant may still use it; a late scheduled task sees the claim
// and leaves it alone.
class UnaryCall final : public grpc::ServerUnaryReactor {
 public:
  struct Claim {
    explicit Claim(UnaryCall* c) : call(c) {}

    std::atomic<bool> finished{false};
    UnaryCall* const call;
  };

  UnaryCall() : claim_(std::make_shared<Claim>(this)) {}

  // Finishes the call with the handler's answer, shaped as `action` says, or
  // with `action`'s error, unless it has been finished already.
  static void Answer(const std::shared_ptr<Claim>& claim, const FaultAction& action,
                     const CallDispatcher::Handler& handler, google::protobuf::Message& reply) {
    if (claim->finished.exchange(true)) return;
    if (action.error) {
      claim->call->Finish(grpc::Status(static_cast<grpc::StatusCode>(action.error->first), action.error->second));
      return;
    }
    bool acknowledge_only = action.shape && action.shape->acknowledge_only();
    grpc::Status status = acknowledge_only ? grpc::Status::OK : handler();
    if (status.ok() && action.shape) action.shape->Apply(reply);
    claim->call->Finish(status);
  }

  const std::shared_ptr<Claim>& claim() const { return claim_; }

  void OnCancel() override {
    if (!claim_->finished.exchange(true)) Finish(grpc::Status(grpc::StatusCode::CANCELLED, "call cancelled"));
  }

  void OnDone() override { delete this; }

 private:
  std::shared_ptr<Claim> claim_;
};

}  // namespace

grpc::ServerUnaryReactor* CallDispatcher::Serve(std::string_view machine, std::string_view method,
                                                const google::protobuf::Message& request,
                                                google::protobuf::Message& reply, Handler handler) {
  journal_.Record(machine, method, request);
  FaultAction action = faults_.Decide(machine, method);
  auto* call = new UnaryCall();
  if (action.hang) return call;
  if (action.delay.count() > 0) {
    // The reply belongs to the call, which is not finished before this runs
    // or the call's cancellation claims it.
    scheduler_.RunAt(Scheduler::Clock::now() + action.delay,
                     [claim = call->claim(), action, handler = std::move(handler), &reply] {
                       UnaryCall::Answer(claim, action, handler, reply);
                     });
    return call;
  }
  UnaryCall::Answer(call->claim(), action, handler, reply);
  return call;
}

}  // namespace qavo::yornsim
