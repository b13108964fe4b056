// ControllerCall is the gRPC client context of one call to the controller:
// it carries the caller's metadata, ends with the run's call context (its
// deadline, and a cancel that reaches the call in flight), and turns the
// call's failure into the tools' status error. A call that fails because
// the call context ended reports it as the context's own error text
// ("context deadline exceeded", "context canceled") under the status code.
// gRPC answers a method the server does not serve (an administrator's call
// on the user-only listener, a tool pointed at another program's port) with
// Unimplemented and no text; such a failure names the address instead, so
// that the user sees where to look.
//
// Thread-safety: one call, on the thread that makes it; the cancel may come
// from any thread.
#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <grpcpp/client_context.h>

#include "base/async/context.h"
#include "base/error/error.h"

namespace grpc {
class Status;
}  // namespace grpc

namespace qavo::cli {

class ControllerCall {
 public:
  ControllerCall(const Context& ctx, const std::map<std::string, std::string>& metadata);
  ControllerCall(const ControllerCall&) = delete;
  ControllerCall& operator=(const ControllerCall&) = delete;

  grpc::ClientContext* get() { return &call_; }

  // The error of the finished call's status; `status` must not be OK.
  // `address` is the address the call went to.
  Error Failure(const grpc::Status& status, std::string_view address) const;

  // The error of a call not made because `ctx` has ended, or nullopt while
  // it runs. The transport counts deadlines in whole milliseconds, so a
  // deadline that has only just passed would not stop a quick call.
  static std::optional<Error> Ended(const Context& ctx);

 private:
  // Cancels the call when the context is cancelled; a passed deadline is
  // left to the call's own deadline, so that the call keeps its code.
  struct CancelCall {
    Context ctx;
    grpc::ClientContext* call;
    void operator()() const;
  };

  Context ctx_;
  grpc::ClientContext call_;
  // Registered last, so that it goes before the call it cancels.
  std::optional<std::stop_callback<CancelCall>> on_stop_;
};

}  // namespace qavo::cli
