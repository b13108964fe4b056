// StartedMap starts one operation per item, each of which ends through a
// Completion (completion.h), and collects every outcome in the order of the
// items: the way to ask every agent something in gRPC's asynchronous form
// and keep each reply or error. StartedAll does the same for a step that
// needs every agent: the first failure cancels the operations still under
// way and is the step's outcome.
//
// Nothing runs on an executor and no thread waits per item: the caller
// starts every operation, then waits once for them all, giving its executor
// slot up meanwhile (wait_group.h).
//
// Thread-safety: the completions may run on any thread, also before
// `start` returns; both return once every one has run.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/async/wait_group.h"
#include "base/error/error.h"

namespace qavo {

// `start(item, done)` starts the operation for `item`, which calls `done`
// exactly once with its outcome.
template <typename Out, typename In, typename Start>
std::vector<Result<Out>> StartedMap(const std::vector<In>& items, Start start) {
  std::vector<std::optional<Result<Out>>> outcomes(items.size());
  WaitGroup ended;
  ended.Add(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    start(items[i], Completion<Out>([&outcomes, &ended, i](Result<Out> outcome) {
            outcomes[i].emplace(std::move(outcome));
            ended.Done();
          }));
  }
  ended.Wait();
  std::vector<Result<Out>> results;
  results.reserve(items.size());
  for (auto& outcome : outcomes) results.push_back(std::move(*outcome));
  return results;
}

// The replies of StartedAll: one per item, or nothing for operations
// without a reply.
template <typename Out>
using StartedReplies = std::conditional_t<std::is_void_v<Out>, void, std::vector<Out>>;

// The failure that came first among operations that end on any thread.
class FirstFailure {
 public:
  void Record(const Error& error) {
    std::lock_guard lock(mu_);
    if (!error_) error_ = error;
  }
  std::optional<Error> Get() const {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<Error> error_;  // guarded by mu_
};

// `done` of an operation of a group that stops at its first failure: a
// failed outcome is recorded in `first` and cancels `group` before it is
// handed on.
template <typename Out>
Completion<Out> FailureCancelsGroup(const Context& group, std::shared_ptr<FirstFailure> first, Completion<Out> done) {
  return Completion<Out>([group, first = std::move(first), done = std::move(done)](Result<Out> outcome) {
    if (!outcome) {
      first->Record(outcome.error());
      group.Cancel();
    }
    done(std::move(outcome));
  });
}

// The replies of a group's outcomes, or its first failure.
template <typename Out>
Result<StartedReplies<Out>> RepliesOrFirstFailure(const FirstFailure& first, std::vector<Result<Out>> outcomes) {
  if (std::optional<Error> failure = first.Get()) return Fail(*std::move(failure));
  if constexpr (std::is_void_v<Out>) {
    return {};
  } else {
    std::vector<Out> replies;
    replies.reserve(outcomes.size());
    for (Result<Out>& outcome : outcomes) replies.push_back(std::move(*outcome));
    return replies;
  }
}

// `start(ctx, item, done)` starts the operation for `item` under `ctx`, a
// child of `ctx` that the first failure cancels. Returns every reply in the
// order of the items, or the failure that came first.
template <typename Out, typename In, typename Start>
Result<StartedReplies<Out>> StartedAll(const Context& ctx, const std::vector<In>& items, Start start) {
  const Context group = ctx.WithCancel();
  auto first = std::make_shared<FirstFailure>();
  std::vector<Result<Out>> outcomes = StartedMap<Out>(items, [&](const In& item, Completion<Out> done) {
    start(group, item, FailureCancelsGroup(group, first, std::move(done)));
  });
  return RepliesOrFirstFailure(*first, std::move(outcomes));
}

}  // namespace qavo
