// CancellableMutex is a mutual-exclusion lock whose wait ends when the
// waiter's context ends: a call that waits for the lock while the server
// stops, the client goes away or its deadline passes gives up at once
// instead of waiting for every call ahead of it.
//
// Waiters get the lock in the order they asked for it, so a busy lock
// serves its callers first come, first served and none waits behind a
// stream of later ones.
//
// A wait holds no thread: LockThen queues the waiter and returns, and the
// waiter learns the outcome through its callback, on the thread that
// released the lock, that cancelled the waiter's context, or on the lock's
// own timer thread, which ends waits whose deadline passes. Lock is the
// blocking form of the same wait.
//
// The waits with a deadline are also kept in the order of their deadlines,
// so the timer finds the next to end without a look at the others: a wait
// that begins or ends, or a deadline that passes, costs a logarithm of the
// waits, however many there are. Waits whose deadlines pass together end
// in the order of their deadlines.
//
// Thread-safety: Lock and LockThen may be called from any number of threads
// at once; a Hold may be released on any thread. Every wait must have ended
// before the mutex is destroyed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "base/async/context.h"
#include "base/error/error.h"

namespace qavo {

class CancellableMutex {
 public:
  CancellableMutex();
  CancellableMutex(const CancellableMutex&) = delete;
  CancellableMutex& operator=(const CancellableMutex&) = delete;
  ~CancellableMutex();

  // The lock, held until the Hold is destroyed.
  class [[nodiscard]] Hold {
   public:
    Hold(Hold&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (mutex_ != nullptr) mutex_->Unlock();
    }

   private:
    friend class CancellableMutex;
    explicit Hold(CancellableMutex& mutex) : mutex_(&mutex) {}

    CancellableMutex* mutex_;
  };

  // Called once with the lock, or with the context's error ("context
  // canceled", "context deadline exceeded") when the context ends first.
  using Granted = std::function<void(Result<Hold>)>;

  // Waits for the lock until `ctx` ends, without holding the calling
  // thread. A free lock is granted at once, on the calling thread, unless
  // `ctx` has already ended.
  void LockThen(const Context& ctx, Granted granted);

  // Waits for the lock until `ctx` ends; then fails with the context's
  // error.
  Result<Hold> Lock(const Context& ctx);

  // The lock if nobody holds it at this moment; no wait, no queue.
  std::optional<Hold> TryLock();

  // How many waits are under way at this moment.
  std::size_t waiting() const;

 private:
  struct Waiter;
  using WaiterPtr = std::shared_ptr<Waiter>;
  // The waiters with a deadline, earliest first; among equal deadlines,
  // first come first.
  using Deadlines = std::multimap<Context::Clock::time_point, Waiter*>;

  void Unlock();
  // Ends the wait of `waiter` with its context's error, if it still waits.
  void GiveUp(const WaiterPtr& waiter);
  // Ends the wait of `waiter`, taken out of the queue, with its context's
  // error.
  static void EndWait(Waiter& waiter);
  // Takes `waiter` out of the queue; false if it no longer waits.
  bool Dequeue(Waiter& waiter);
  // The same with state_mu_ held, for a waiter that waits.
  void DequeueLocked(Waiter& waiter);
  // The timer thread: ends the waits whose deadline has passed.
  void EndPassedDeadlines(std::stop_token stop);

  mutable std::mutex state_mu_;
  bool held_ = false;           // guarded by state_mu_
  std::list<WaiterPtr> queue_;  // guarded by state_mu_; the waiters, first come first
  Deadlines deadlines_;         // guarded by state_mu_
  // Guarded by state_mu_: counts the waits that came with a deadline
  // earlier than every other, which wake the timer.
  std::uint64_t earlier_deadlines_ = 0;
  std::condition_variable_any deadlines_changed_;
  std::jthread timer_;  // last: starts after the members above exist
};

}  // namespace qavo
