// AgentCallContext ties one gRPC call to the Context it runs under: the
// call gets the context's deadline, and cancelling the context cancels the
// call, also while it is in flight, so that it ends with the status
// CANCELLED. A context that ends by its deadline leaves the call to gRPC's
// own deadline, so that such a call ends with DEADLINE_EXCEEDED.
//
// A call under a context that has already ended is not started at all:
// gRPC rounds the deadline, and a quick peer could still answer a call
// whose time is up. EndedContextStatus gives such a call its status, the
// one gRPC gives a call that the same reason ends in flight.
//
// Make one on the stack before the call starts and keep it until the call
// has returned:
//
//   grpc::ClientContext call;
//   const AgentCallContext bound(ctx, call);
//   std::optional<grpc::Status> status = EndedContextStatus(ctx);
//   if (!status) status = stub->GetInfo(&call, request, &reply);
//
// Thread-safety: the cancellation may arrive from any thread; the object
// itself belongs to the calling thread. EndedContextStatus is a pure
// function of the context's state.
#pragma once

#include <optional>
#include <stop_token>

#include <grpcpp/support/status.h>

#include "base/async/context.h"

namespace grpc {
class ClientContext;
}  // namespace grpc

namespace qavo {

class AgentCallContext {
 public:
  AgentCallContext(const Context& ctx, grpc::ClientContext& call);
  AgentCallContext(const AgentCallContext&) = delete;
  AgentCallContext& operator=(const AgentCallContext&) = delete;

 private:
  struct CancelCall {
    Context ctx;
    grpc::ClientContext* call;
    void operator()() const;
  };

  // Registered on the context's stop token, when the context can end.
  std::optional<std::stop_callback<CancelCall>> on_stop_;
};

// The status of a call under `ctx` when `ctx` has already ended: CANCELLED
// "CANCELLED" or DEADLINE_EXCEEDED "Deadline Exceeded", as gRPC words them;
// nothing while it runs.
std::optional<grpc::Status> EndedContextStatus(const Context& ctx);

}  // namespace qavo
