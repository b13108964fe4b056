// ParallelMap runs one call per item at the same time and collects every
// outcome, in the order of the items: the way to ask every agent something
// and keep each reply or error. Unlike a TaskGroup, a failing call does not
// stop the others; each call receives the caller's context, so cancelling it
// still reaches them all.
//
// Thread-safety: `fn` runs concurrently on one thread per item; it must be
// safe to call that way. Returns once every call has finished.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace qavo {

// `fn(ctx, item)` returns a Result<Out>; ParallelMap returns one Result<Out>
// per item, at the item's position.
template <typename In, typename F>
auto ParallelMap(const Context& ctx, const std::vector<In>& items, F fn)
    -> std::vector<std::invoke_result_t<F&, const Context&, const In&>> {
  using Outcome = std::invoke_result_t<F&, const Context&, const In&>;
  std::vector<std::optional<Outcome>> outcomes(items.size());
  {
    std::vector<std::jthread> threads;
    threads.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      threads.emplace_back([&, i] { outcomes[i].emplace(std::invoke(fn, ctx, items[i])); });
    }
  }  // joins every thread
  std::vector<Outcome> results;
  results.reserve(items.size());
  for (auto& outcome : outcomes) results.push_back(std::move(*outcome));
  return results;
}

}  // namespace qavo
