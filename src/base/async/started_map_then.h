// StartedMapThen and StartedAllThen are the forms of StartedMap and
// StartedAll (base/async/started_map.h) that nobody waits for: they start one
// operation per item and hand the collected outcomes to a completion, on
// the thread that ends the last operation. A caller can so have many such
// fan-outs under way at once and wait for all of them in one place, or
// chain the next step onto the completion.
//
// The items are copied and kept until every operation has ended, so an
// agent connection given as an item outlives its call even when it is
// closed meanwhile.
//
// Thread-safety: the operations' completions may run on any thread, also
// before `start` returns; `done` runs exactly once, after the last of them,
// and must not block.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/async/started_map.h"
#include "base/error/error.h"

namespace qavo {

// Receives every outcome of a StartedMapThen, in the order of the items.
template <typename Out>
using OutcomesCompletion = std::function<void(std::vector<Result<Out>>)>;

// `start(item, done)` starts the operation for `item`, which calls `done`
// exactly once with its outcome.
template <typename Out, typename In, typename Start>
void StartedMapThen(std::vector<In> items, Start start, OutcomesCompletion<Out> done) {
  // Stays put, shared by the operations' completions, until the last one.
  struct Pending {
    std::vector<In> items;
    std::vector<std::optional<Result<Out>>> outcomes;
    std::atomic<std::size_t> left;
    OutcomesCompletion<Out> done;
  };
  if (items.empty()) return done({});
  const std::size_t count = items.size();
  auto pending = std::make_shared<Pending>(std::move(items), std::vector<std::optional<Result<Out>>>(count), count,
                                           std::move(done));
  for (std::size_t i = 0; i < count; ++i) {
    start(pending->items[i], Completion<Out>([pending, i](Result<Out> outcome) {
            pending->outcomes[i].emplace(std::move(outcome));
            // The last completion sees every outcome the others wrote.
            if (pending->left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
            std::vector<Result<Out>> outcomes;
            outcomes.reserve(pending->outcomes.size());
            for (std::optional<Result<Out>>& each : pending->outcomes) outcomes.push_back(std::move(*each));
            pending->done(std::move(outcomes));
          }));
  }
}

// `start(ctx, item, done)` starts the operation for `item` under a child of
// `ctx` that the first failure cancels. `done` receives every reply in the
// order of the items (nothing for operations without a reply), or the
// failure that came first.
template <typename Out, typename In, typename Start>
void StartedAllThen(const Context& ctx, std::vector<In> items, Start start, Completion<StartedReplies<Out>> done) {
  const Context group = ctx.WithCancel();
  auto first = std::make_shared<FirstFailure>();
  StartedMapThen<Out>(
      std::move(items),
      [&start, group, first](const In& item, Completion<Out> item_done) {
        start(group, item, FailureCancelsGroup(group, first, std::move(item_done)));
      },
      OutcomesCompletion<Out>([group, first, done = std::move(done)](std::vector<Result<Out>> outcomes) {
        // Releases the group's link to the caller's context.
        group.Cancel();
        done(RepliesOrFirstFailure(*first, std::move(outcomes)));
      }));
}

}  // namespace qavo
