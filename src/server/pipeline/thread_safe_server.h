// ThreadSafeServer is the service object that the gRPC servers of a run
// share: it runs every operation of the Server it wraps under one lock, so
// the handlers of all listeners run one at a time, their agent calls and
// waits included. The authorisation of a call takes the lock too, on its
// own: a call takes it once to be authorised and once more for its
// handler, and other calls may run in between. The version service is not
// served through it and takes no lock, nor does its authorisation
// (BeginAuthorizationWithoutLock): its answer never waits behind a
// handler.
//
// The authorisation holds the lock only to read the caller's record
// (BeginAuthorization); the access key is compared after its release.
//
// The call pipeline reaches the lock through InTurn: a call waits for its
// turn without holding a thread. A turn granted at once, the lock being
// free, runs on the thread that asked for it; a turn granted after a wait
// runs on the server's one handler thread. Either may block in agent
// calls; as turns run one at a time, at most one thread of gRPC's is held
// so. Work that runs in a turn calls the operations below directly; called
// elsewhere, they wait for the lock on the calling thread.
//
// A call that waits for the lock gives up when its context ends, so a stop
// of the server, a client that goes away or a passed deadline ends the wait
// at once.
//
// Once the gRPC servers stop (StopTurns), no turn starts any more: gRPC
// cancels every call, but tells each of them a moment later, and a call
// whose turn comes in between would run its handler for a client already
// gone. Such a call gives its turn up and ends when its context does. For
// the same reason the stop ends the access-key comparisons
// (StopKeyChecks), which run without the lock.
//
// Thread-safety: every operation may be called from any number of threads
// at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "rpc/method_table.h"
#include "server/pipeline/cancellable_mutex.h"
#include "server/pipeline/service_object.h"

namespace qavo {

class ThreadSafeServer final : public ServiceObject {
 public:
  explicit ThreadSafeServer(std::unique_ptr<ServiceObject> server);
  ThreadSafeServer(const ThreadSafeServer&) = delete;
  ThreadSafeServer& operator=(const ThreadSafeServer&) = delete;
  // Runs the turns already granted, then joins the handler thread.
  ~ThreadSafeServer() override;

  // Whether the method of the full path `method` is served without the
  // lock: the version query, which must answer while a handler runs.
  static bool ServedWithoutLock(std::string_view method);

  // Once `ctx`'s wait gets the lock, runs `work` under it (on the calling
  // thread when the lock is free, else on the handler thread), releases it,
  // then calls `after` with no error on the same thread. When `ctx` ends
  // first, `work` never runs and `after` gets the wait's error ("context
  // canceled", "context deadline exceeded") on the thread that ended it.
  // Once the turns have stopped, `work` never runs, and `after` gets the
  // context's error once it ends; `ctx` must end.
  void InTurn(const Context& ctx, std::function<void()> work, std::function<void(std::optional<Error>)> after);

  // The servers are stopping: from now on no turn of InTurn starts. The
  // turn under way runs to its end.
  void StopTurns() { turns_stopped_ = true; }

  // The wrapped server's BeginAuthorization without the lock, for the
  // calls served without it: the wrapped server reads only its store there,
  // which may be read beside a handler.
  Result<PendingAuthorization> BeginAuthorizationWithoutLock(const Context& ctx, bool needs_admin);

  // Under the lock.
  Result<PendingAuthorization> BeginAuthorization(const Context& ctx, bool needs_admin) override;
  // The wrapped server's, without the lock: a handler may hold it until
  // its call ends, which the stop is about to bring.
  void StopKeyChecks() override;
  // Under the lock, waiting for any handler still running.
  void Close() override;

  QAVO_USER_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
  QAVO_ADMIN_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)
  QAVO_DIAG_SERVICE_METHODS(QAVO_RPC_OVERRIDE_OPERATION)

  // How many calls wait for the lock at this moment.
  std::size_t waiting_calls() const { return mutex_.waiting(); }

 private:
  // Runs `operation` under the lock once `ctx`'s wait for it succeeds.
  template <typename Operation>
  auto Serialised(const Context& ctx, const Operation& operation) -> decltype(operation());

  // Runs `work` in the turn `hold`, then, the lock released, `after`; once
  // the turns have stopped, gives the turn up instead (GiveUpTurn).
  void RunTurn(const Context& ctx, CancellableMutex::Hold hold, const std::function<void()>& work,
               const std::function<void(std::optional<Error>)>& after);
  // Calls `after` with the error of `ctx` once it has ended.
  static void GiveUpTurn(const Context& ctx, std::function<void(std::optional<Error>)> after);
  // Queues `task` for the handler thread.
  void Post(std::function<void()> task);
  void RunHandlerThread(std::stop_token stop);

  // The server whose turn the calling thread runs, if any.
  static thread_local const ThreadSafeServer* turn_of_;

  CancellableMutex mutex_;
  std::atomic<bool> turns_stopped_ = false;
  const std::unique_ptr<ServiceObject> server_;
  std::mutex tasks_mu_;
  std::condition_variable_any tasks_added_;
  std::deque<std::function<void()>> tasks_;  // guarded by tasks_mu_; granted turns, in order
  std::jthread handler_thread_;              // last: starts after the members above exist
};

}  // namespace qavo
