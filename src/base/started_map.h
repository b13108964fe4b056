// StartedMap starts one operation per item, each of which ends through a
// Completion (completion.h), and collects every outcome in the order of the
// items: the way to ask every agent something in gRPC's asynchronous form
// and keep each reply or error. Nothing runs on an executor and no thread
// waits per item: the caller starts every operation, then waits once for
// them all, giving its executor slot up meanwhile (wait_group.h).
//
// Thread-safety: the completions may run on any thread, also before
// `start` returns; StartedMap returns once every one has run.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "base/completion.h"
#include "base/error.h"
#include "base/wait_group.h"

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

}  // namespace qavo
