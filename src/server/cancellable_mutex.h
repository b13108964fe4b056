// CancellableMutex is a mutual-exclusion lock whose wait ends when the
// waiter's context ends: a call that waits for the lock while the server
// stops, the client goes away or its deadline passes gives up at once
// instead of waiting for every call ahead of it.
//
// Waiters get the lock in the order they asked for it, so a busy lock
// serves its callers first come, first served and none waits behind a
// stream of later ones.
//
// Thread-safety: Lock may be called from any number of threads at once; a
// Hold belongs to the thread that got it.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace qavo {

class CancellableMutex {
 public:
  CancellableMutex() = default;
  CancellableMutex(const CancellableMutex&) = delete;
  CancellableMutex& operator=(const CancellableMutex&) = delete;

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

  // Waits for the lock until `ctx` ends; then fails with the context's
  // error ("context canceled", "context deadline exceeded").
  Result<Hold> Lock(const Context& ctx);

  // How many Lock calls wait at this moment.
  std::size_t waiting() const;

 private:
  struct Waiter;

  void Unlock();

  mutable std::mutex state_mu_;
  bool held_ = false;          // guarded by state_mu_
  std::list<Waiter*> queue_;  // guarded by state_mu_; the waiters, first come first
};

}  // namespace qavo
