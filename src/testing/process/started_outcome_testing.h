// StartedOutcome keeps the outcome that a started operation hands to the
// completion it gives out, and lets a test see whether it has come and wait
// for it with a bound (WaitUntil). The completion keeps what it writes to
// alive, so an operation that ends after a failed test has gone is harmless.
//
//   StartedOutcome<void> configured;
//   core.StartConfigurePartition(ctx, partition, mode, configured.Receiver());
//   EXPECT_FALSE(configured.Ended());
//   const std::optional<Result<void>> outcome = configured.Wait();
//
// Thread-safety: the completion may run on any thread; the test's calls
// come from one thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/completion.h"
#include "testing/process/wait_until_testing.h"

namespace qavo::test {

template <typename T>
class StartedOutcome {
 public:
  // The completion to hand the operation; call it once per operation.
  Completion<T> Receiver() const {
    return [state = state_](Result<T> outcome) {
      std::lock_guard lock(state->mu);
      state->outcome.emplace(std::move(outcome));
    };
  }

  bool Ended() const {
    std::lock_guard lock(state_->mu);
    return state_->outcome.has_value();
  }

  // The outcome once it has come, or nothing when it has not within `limit`.
  std::optional<Result<T>> Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    if (!WaitUntil([this] { return Ended(); }, limit)) return std::nullopt;
    std::lock_guard lock(state_->mu);
    return state_->outcome;
  }

 private:
  struct State {
    std::mutex mu;
    std::optional<Result<T>> outcome;  // guarded by mu
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qavo::test
