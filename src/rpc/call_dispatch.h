// CallDispatch is what every served method of the client API has in common
// once gRPC has decoded its request: the call's Context (the call's deadline,
// cancelled when the call ends early, carrying the incoming metadata), the
// call information and the interceptor chain in front of the method's
// operation, and the status the call ends with.
//
// One CallDispatch serves any number of services and gRPC servers; it must
// outlive them.
//
// Thread-safety: Serve and CancelAllCalls may be called from many threads at
// once.
#pragma once

#include <chrono>
#include <string_view>

#include <grpcpp/support/status.h>

#include "rpc/cancellation_watcher.h"
#include "rpc/unary_interceptor.h"

namespace grpc {
class ServerContext;
}  // namespace grpc

namespace qavo {

class CallDispatch {
 public:
  // Without an interceptor, each call goes straight to its operation.
  explicit CallDispatch(UnaryInterceptor interceptor = nullptr,
                        std::chrono::nanoseconds cancel_poll_period = CancellationWatcher::kDefaultPollPeriod);

  // Serves the call `call` of the method `method` (its full path) whose
  // decoded request is `request`: runs the chain, ending with `operation`,
  // under the call's context, and returns the status the call ends with.
  // `operation` writes the reply.
  grpc::Status Serve(const grpc::ServerContext& call, std::string_view method, const google::protobuf::Message& request,
                     const UnaryNext& operation) const;

  // Ends every call at once, as the server stops: the contexts of the calls
  // in progress, and of calls that arrive later, are cancelled.
  void CancelAllCalls() { watcher_.CancelAll(); }

 private:
  UnaryInterceptor interceptor_;
  mutable CancellationWatcher watcher_;
};

}  // namespace qavo
