// A Completion receives the outcome of an operation that ends later, on
// whichever thread ends it: the reply or error of an agent call made in
// gRPC's asynchronous form, for instance. It is called exactly once and must
// not block, since the thread that calls it may be one that other
// operations need in order to end.
//
// Await is the synchronous form of such an operation: it starts the
// operation and waits for its outcome.
//
//   Result<Reply> reply = Await<Reply>([&](Completion<Reply> done) { agent.AsyncCall(ctx, std::move(done)); });
//
// Thread-safety: the callback that Await hands out may be called from any
// thread, before or after the wait begins; it is finished with the waiter's
// state when Await returns.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error/error.h"

namespace qavo {

template <typename T>
using Completion = std::function<void(Result<T>)>;

// Calls `start(done)`, which starts an operation that ends by calling `done`,
// and waits for the operation's outcome. The waiting thread keeps its
// executor slot: the operation runs elsewhere.
template <typename T, typename Start>
Result<T> Await(Start&& start) {
  std::mutex mu;
  std::condition_variable ended;
  std::optional<Result<T>> outcome;  // guarded by mu
  std::forward<Start>(start)(Completion<T>([&](Result<T> result) {
    // Notified under the lock: the waiter cannot return, and its state go,
    // before the callback is done with it.
    std::lock_guard lock(mu);
    outcome.emplace(std::move(result));
    ended.notify_one();
  }));
  std::unique_lock lock(mu);
  ended.wait(lock, [&] { return outcome.has_value(); });
  return std::move(*outcome);
}

}  // namespace qavo
