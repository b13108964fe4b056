// CallDispatch is what every served method of the client API has in common
// once gRPC has decoded its request: the call's Context (the call's deadline,
// cancelled when the call ends early, carrying the incoming metadata), the
// call information and the interceptor chain in front of the method's
// operation, and the status the call ends with.
//
// Calls are served on gRPC's callback API: a call holds a thread only while
// one of its steps runs, never while it waits; it ends when its chain
// completes, on whichever thread that happens. A call that ends early is
// told so by gRPC once it has left the method that started it; while its
// steps run inside that method, a CancellationWatcher asks for it.
//
// One CallDispatch serves any number of services and gRPC servers; it must
// outlive them.
//
// Thread-safety: every method may be called from many threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "rpc/cancellation_watcher.h"
#include "rpc/unary_interceptor.h"

namespace grpc {
class CallbackServerContext;
class ServerUnaryReactor;
class Status;
}  // namespace grpc

namespace qavo {

// The method's own work at the end of the chain; it keeps the reply. The
// operation, and what it holds, lives until gRPC is done with the call.
using UnaryOperation = std::function<Result<void>(const Context& ctx)>;

// Writes the reply the operation kept into the message that gRPC sends;
// called once the whole chain has completed with success, so that a turn
// of a lock held around the operation does not last for the encoding.
using EncodeReply = std::function<grpc::Status()>;

class CallDispatch {
 public:
  // Without an interceptor, each call goes straight to its operation.
  explicit CallDispatch(UnaryInterceptor interceptor = nullptr, CancellationWatcherTimings cancellation = {});

  // Starts serving the call `call` of the method `method` (its full path)
  // whose decoded request is `request`: runs the chain, ending with
  // `operation`, under the call's context, and finishes the call with the
  // chain's outcome, its reply written by `encode` after a success. Returns
  // the call's reactor for gRPC.
  grpc::ServerUnaryReactor* Start(grpc::CallbackServerContext& call, std::string_view method,
                                  const google::protobuf::Message& request, UnaryOperation operation,
                                  EncodeReply encode) const;

  // How many calls are inside the gRPC method that started them at this
  // moment, and so watched for their end.
  std::size_t watched_calls() const { return watcher_.watching(); }

  // The servers it serves are stopping: the calls inside gRPC's method
  // are asked for their end more often, so that those gRPC cancels end soon.
  void Stopping() const { watcher_.Stopping(); }

 private:
  UnaryInterceptor interceptor_;
  mutable CancellationWatcher watcher_;
};

}  // namespace qavo
