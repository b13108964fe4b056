// ParallelMap makes one call per item, spread over the executor it is
// given, and collects every outcome in
// the order of the items: the way to ask every agent something and keep
// each reply or error. Unlike a TaskGroup, a failing call does not stop the
// others; each call receives the caller's context, so cancelling it still
// reaches them all.
//
// Thread-safety: `fn` runs concurrently on the executor's threads; it must
// be safe to call that way. Returns once every call has finished; waiting
// gives the caller's executor slot up (executor.h), so ParallelMap may be
// called from inside another fan-out.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/async/context.h"
#include "base/async/executor.h"
#include "base/async/wait_group.h"
#include "base/error/error.h"

namespace qavo {

// `fn(ctx, item)` returns a Result<Out>; ParallelMap returns one Result<Out>
// per item, at the item's position.
template <typename In, typename F>
auto ParallelMap(const Context& ctx, const std::vector<In>& items, F fn, Executor& executor)
    -> std::vector<std::invoke_result_t<F&, const Context&, const In&>> {
  using Outcome = std::invoke_result_t<F&, const Context&, const In&>;
  std::vector<std::optional<Outcome>> outcomes(items.size());
  WaitGroup calls;
  calls.Add(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    executor.Submit([&, i] {
      outcomes[i].emplace(std::invoke(fn, ctx, items[i]));
      calls.Done();
    });
  }
  calls.Wait();
  std::vector<Outcome> results;
  results.reserve(items.size());
  for (auto& outcome : outcomes) results.push_back(std::move(*outcome));
  return results;
}

}  // namespace qavo
