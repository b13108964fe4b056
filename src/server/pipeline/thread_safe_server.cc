/*
 * Runs the operations of a wrapped service object one at a time, with two ways to the same mutex.
 * InTurn is the asynchronous way: it runs the work at once if the lock is free, or else has the
 * lock's grant post the turn to the queue that RunHandlerThread empties. Serialised is the
 * blocking way, used by the service methods and BeginAuthorization. RunTurn marks its thread in
 * `turn_of_`, so that a service method called from the work passes through Serialised without
 * locking again.
 */
#include "server/pipeline/thread_safe_server.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/async/when_ended.h"
#include "rpc/method_table.h"
#include "rpc/partition_listing.h"

#include "qavoadmin.pb.h"
#include "qavodiag.pb.h"
#include "qavouser.pb.h"

namespace qavo {

thread_local const ThreadSafeServer* ThreadSafeServer::turn_of_ = nullptr;

ThreadSafeServer::ThreadSafeServer(std::unique_ptr<ServiceObject> server)
    : server_(std::move(server)),
      handler_thread_([this](std::stop_token stop) { RunHandlerThread(std::move(stop)); }) {}

ThreadSafeServer::~ThreadSafeServer() {
  handler_thread_.request_stop();
  handler_thread_.join();
}

bool ThreadSafeServer::ServedWithoutLock(std::string_view method) {
  return method == QAVO_RPC_METHOD_PATH(VersionService, GetVersion);
}

void ThreadSafeServer::InTurn(const Context& ctx, std::function<void()> work,
                              std::function<void(std::optional<Error>)> after) {
  if (turns_stopped_) return GiveUpTurn(ctx, std::move(after));
  // A free lock saves the hand-over to the handler thread, and its wake-up:
  // the turn runs at once, here.
  if (!ctx.Err()) {
    // Tried only while the context is live, so that a call already ended doesn't start its work
    // just because the lock is free.
    if (std::optional<CancellableMutex::Hold> free = mutex_.TryLock()) {
      RunTurn(ctx, std::move(*free), work, after);
      return;
    }
  }
  mutex_.LockThen(ctx,
                  [this, ctx, work = std::move(work), after = std::move(after)](Result<CancellableMutex::Hold> held) {
                    if (!held) return after(held.error());
                    // The posted closure carries the hold by shared pointer, as std::function
                    // requires a copyable callable.
                    auto hold = std::make_shared<CancellableMutex::Hold>(std::move(*held));
                    Post([this, ctx, hold, work, after] { RunTurn(ctx, std::move(*hold), work, after); });
                  });
}

void ThreadSafeServer::RunTurn(const Context& ctx, CancellableMutex::Hold hold, const std::function<void()>& work,
                               const std::function<void(std::optional<Error>)>& after) {
  {
    // Owning the hold in this block releases the lock at its end, before `after` runs. The flag is
    // read again because StopTurns may have come while the call waited.
    const CancellableMutex::Hold turn = std::move(hold);
    if (turns_stopped_) {
      // Given up here rather than where the lock was granted: the release
      // grants the next waiter, whose turn is posted, not run in this
      // frame, however many wait.
      return GiveUpTurn(ctx, after);
    }
    // Without this mark, an operation called by `work` would wait in Serialised for the lock its
    // own thread holds; left set, it would let later calls on this thread past the lock.
    turn_of_ = this;
    work();
    turn_of_ = nullptr;
  }
  after(std::nullopt);
}

void ThreadSafeServer::GiveUpTurn(const Context& ctx, std::function<void(std::optional<Error>)> after) {
  WhenEnded(ctx, [after = std::move(after)](Error ended) { after(std::move(ended)); });
}

void ThreadSafeServer::Post(std::function<void()> task) {
  {
    const std::lock_guard lock(tasks_mu_);
    tasks_.push_back(std::move(task));
  }
  tasks_added_.notify_one();
}

void ThreadSafeServer::RunHandlerThread(std::stop_token stop) {
  std::unique_lock lock(tasks_mu_);
  while (true) {
    // A stop ends the wait but not the loop: with two tasks queued, both still run, and the third
    // pass finds the queue empty and returns.
    tasks_added_.wait(lock, stop, [this] { return !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopped, every granted turn run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // The task runs unlocked, because the release of its hold may grant the next waiter, whose
    // callback takes `tasks_mu_` in Post on this thread.
    lock.unlock();
    task();
    lock.lock();
  }
}

Result<PendingAuthorization> ThreadSafeServer::BeginAuthorizationWithoutLock(const Context& ctx, bool needs_admin) {
  return server_->BeginAuthorization(ctx, needs_admin);
}

template <typename Operation>
auto ThreadSafeServer::Serialised(const Context& ctx, const Operation& operation) -> decltype(operation()) {
  if (turn_of_ == this) return operation();
  // `held` lives until the operation has returned its result, so the lock covers the whole call. A
  // failed wait returns its error and the operation doesn't run.
  const Result<CancellableMutex::Hold> held = mutex_.Lock(ctx);
  if (!held) return Fail(held.error());
  return operation();
}

Result<PendingAuthorization> ThreadSafeServer::BeginAuthorization(const Context& ctx, bool needs_admin) {
  return Serialised(ctx, [&] { return server_->BeginAuthorization(ctx, needs_admin); });
}

void ThreadSafeServer::StopKeyChecks() { server_->StopKeyChecks(); }

void ThreadSafeServer::Close() {
  // A background context never ends, so the wait always gets the lock.
  const Result<CancellableMutex::Hold> held = mutex_.Lock(Context::Background());
  if (held) server_->Close();
}

// Capturing by reference is enough here, as Serialised runs the operation before it returns.
#define QAVO_SERVER_SERIALISED_OPERATION(service, method, request, reply)                                    \
  QAVO_RPC_SERVED_RESULT(reply) ThreadSafeServer::method(const Context& ctx, const yorngrpc::request& req) { \
    return Serialised(ctx, [&] { return server_->method(ctx, req); });                                       \
  }

QAVO_USER_SERVICE_METHODS(QAVO_SERVER_SERIALISED_OPERATION)
QAVO_ADMIN_SERVICE_METHODS(QAVO_SERVER_SERIALISED_OPERATION)
QAVO_DIAG_SERVICE_METHODS(QAVO_SERVER_SERIALISED_OPERATION)

#undef QAVO_SERVER_SERIALISED_OPERATION

}  // namespace qavo
