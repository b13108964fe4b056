// AgentConnection is one open gRPC connection to an agent: the channel, the
// stubs of every agent service on it and the interceptor that logs and
// times each call on it. A GrpcAgent opens one on Dial and drops it on
// Close; calls already running keep it alive until they return.
//
// The channel is plaintext: opening it returns at once and starts the first
// connection attempt, ahead of the first call; gRPC connects, and
// reconnects after a loss, in the background with an
// exponential back-off (1 s at first, growing by 1.6 with a jitter of 0.2,
// at most 10 s). Calls do not wait for the connection to be ready: while it
// is being made a call waits for it within the call's deadline, and while
// it is failing a call fails at once with UNAVAILABLE.
//
// Every call is made in gRPC's asynchronous form on the call queue it was
// opened with (call_queue.h), which must outlive it: Start returns at once
// and a Completion receives the call's outcome; a caller that needs the
// outcome before it goes on waits for the completion on its own queue
// (AwaitOnCaller, caller_queue.h), where the call then ends.
//
// Close, and the call queue's shutdown, end the calls still running on the
// connection with CANCELLED.
//
// Thread-safety: Start and Close may be called from any thread at any time,
// also at once.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include <grpcpp/channel.h>

#include "agent/agent_call_interceptor.h"
#include "agent/agent_stubs.h"
#include "agent/call_queue.h"
#include "agent/remote_method.h"
#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/error/error.h"
#include "logging/logger.h"

namespace qavo {

class AgentConnection : public std::enable_shared_from_this<AgentConnection> {
 public:
  // Opens a connection to `address` (host:port) whose calls are logged and
  // timed under `name`, the agent's id at the time of dialling.
  static std::shared_ptr<AgentConnection> Open(const std::string& address, std::string name, LoggerPtr logger,
                                               std::shared_ptr<metrics::HistogramVec> latency, CallQueue& calls);

  AgentConnection(const AgentConnection&) = delete;
  AgentConnection& operator=(const AgentConnection&) = delete;

  // Starts one call of `method` under `ctx`, exactly as given (the caller
  // has bounded the context already), and returns at once. `done` gets the
  // reply or, for a failed call, its status error once the call has ended,
  // on a thread of the call queue (call_queue.h) or on the thread that waits
  // for it on its own queue (caller_queue.h), or at once on this thread
  // when `ctx` has ended already. The call keeps the connection until then.
  template <typename Stub, typename Request, typename Reply>
  void Start(const Context& ctx, const RemoteMethod<Stub, Request, Reply>& method, Request request,
             std::type_identity_t<Completion<Reply>> done) const;

  // Cancels the calls running on the connection and every later one.
  void Close() { closing_.request_stop(); }

 private:
  struct CancelClientCall {
    grpc::ClientContext* call;
    void operator()() const { call->TryCancel(); }
  };

  // One started call, from its start until its end has run.
  template <typename Stub, typename Request, typename Reply>
  class StartedCall;

  AgentConnection(const std::shared_ptr<grpc::Channel>& channel, GrpcClientInterceptor interceptor, CallQueue& calls);

  // Each stub holds the channel, which lives as long as they do.
  const AgentStubs stubs_;
  const GrpcClientInterceptor interceptor_;
  CallQueue& calls_;
  std::stop_source closing_;
};

template <typename Stub, typename Request, typename Reply>
class AgentConnection::StartedCall final : public CallEnd {
 public:
  StartedCall(std::shared_ptr<const AgentConnection> connection, const Context& ctx,
              const RemoteMethod<Stub, Request, Reply>& method, Request request, Completion<Reply> done)
      : connection_(std::move(connection)),
        method_(method),
        request_(std::move(request)),
        call_(ctx),
        end_on_close_(connection_->closing_.get_token(), CancelClientCall{&call_.client_context()}),
        end_on_shutdown_(connection_->calls_.closing(), CancelClientCall{&call_.client_context()}),
        done_(std::move(done)) {}

  // Starts the call; a context that has ended already ends it here. The
  // call may end, and this object go, before Start returns.
  void Start(const Context& ctx) {
    if (std::optional<grpc::Status> ended = EndedContextStatus(ctx)) {
      status_ = *std::move(ended);
      return Run();
    }
    const bool started = connection_->calls_.StartOn(*this, [this](grpc::CompletionQueue* queue) {
      reader_ = method_.Prepare(connection_->stubs_, &call_.client_context(), request_, queue);
      reader_->StartCall();
      reader_->Finish(&reply_, &status_, static_cast<CallEnd*>(this));
    });
    if (!started) {
      status_ = grpc::Status(grpc::StatusCode::CANCELLED, "the agent calls are shutting down");
      Run();
    }
  }

  void Run() override {
    std::unique_ptr<StartedCall> owned(this);
    Result<void> reported = connection_->interceptor_.Report(call_, method_.path, reply_, status_);
    Result<Reply> outcome = reported ? Result<Reply>(std::move(reply_)) : Result<Reply>(Fail(reported.error()));
    Completion<Reply> done = std::move(done_);
    // The call lets go of its context, and of the connection, before its
    // outcome is handed on.
    owned.reset();
    done(std::move(outcome));
  }

 private:
  const std::shared_ptr<const AgentConnection> connection_;
  const RemoteMethod<Stub, Request, Reply>& method_;
  const Request request_;
  Reply reply_;
  grpc::Status status_;
  InterceptedCall call_;
  // Declared after the call they cancel, so that they go first.
  const std::stop_callback<CancelClientCall> end_on_close_;
  const std::stop_callback<CancelClientCall> end_on_shutdown_;
  std::unique_ptr<grpc::ClientAsyncResponseReaderInterface<Reply>> reader_;
  Completion<Reply> done_;
};

template <typename Stub, typename Request, typename Reply>
void AgentConnection::Start(const Context& ctx, const RemoteMethod<Stub, Request, Reply>& method, Request request,
                            std::type_identity_t<Completion<Reply>> done) const {
  (new StartedCall<Stub, Request, Reply>(shared_from_this(), ctx, method, std::move(request), std::move(done)))
      ->Start(ctx);
}

using AgentConnectionPtr = std::shared_ptr<AgentConnection>;

}  // namespace qavo
