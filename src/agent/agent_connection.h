// AgentConnection is one open gRPC connection to an agent: the channel, the
// stubs of every agent service on it and the interceptor that logs and
// times each call on it. A GrpcAgent opens one on Dial and drops it on
// Close; calls already running keep it alive until they return.
//
// The channel is plaintext and comes up lazily: opening it returns at once
// and gRPC connects, and reconnects after a loss, in the background with an
// exponential back-off (1 s at first, growing by 1.6 with a jitter of 0.2,
// at most 10 s). Calls do not wait for the connection to be ready: while it
// is being made a call waits for it within the call's deadline, and while
// it is failing a call fails at once with UNAVAILABLE.
//
// Close ends the calls still running on the connection with CANCELLED.
//
// Thread-safety: Call and Close may be called from any thread at any time,
// also at once.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include <grpcpp/channel.h>

#include "agent/agent_call_interceptor.h"
#include "agent/agent_stubs.h"
#include "agent/remote_method.h"
#include "base/context.h"
#include "base/error.h"
#include "logging/logger.h"

namespace qavo {

class AgentConnection {
 public:
  // Opens a connection to `address` (host:port) whose calls are logged and
  // timed under `name`, the agent's id at the time of dialling.
  static std::shared_ptr<AgentConnection> Open(const std::string& address, std::string name, LoggerPtr logger,
                                               std::shared_ptr<metrics::HistogramVec> latency);

  AgentConnection(const AgentConnection&) = delete;
  AgentConnection& operator=(const AgentConnection&) = delete;

  // Makes one call of `method` under `ctx`, exactly as given: the caller
  // has bounded the context already. A failed call returns its status
  // error.
  template <typename Stub, typename Request, typename Reply>
  Result<void> Call(const Context& ctx, const RemoteMethod<Stub, Request, Reply>& method, const Request& request,
                    Reply& reply) const {
    return interceptor_.UnaryClientInterceptor(ctx, method.path, reply, [&](grpc::ClientContext* call) {
      const std::stop_callback end_on_close(closing_.get_token(), [call] { call->TryCancel(); });
      return method.Invoke(stubs_, call, request, &reply);
    });
  }

  // Cancels the calls running on the connection and every later one.
  void Close() { closing_.request_stop(); }

 private:
  AgentConnection(const std::shared_ptr<grpc::Channel>& channel, GrpcClientInterceptor interceptor);

  // Each stub holds the channel, which lives as long as they do.
  const AgentStubs stubs_;
  const GrpcClientInterceptor interceptor_;
  std::stop_source closing_;
};

using AgentConnectionPtr = std::shared_ptr<AgentConnection>;

}  // namespace qavo
