// AwaitReleasingSlot is Await (base/async/completion.h) for a wait that gives its
// executor slot up while it lasts, as the fan-outs' own waits do
// (wait_group.h): the synchronous forms of the fabric core's started
// operations (the partition steps and sequences, the link training and
// readiness checks, the gateway-link runs) wait for them this way, so that
// one waited for on an executor task leaves the slot to other work, pauses
// included.
//
//   Result<void> attached = AwaitReleasingSlot<void>([&](Completion<void> done) { StartX(..., std::move(done)); });
//
// Thread-safety: the callback handed out may be called from any thread,
// before or after the wait begins; it is finished with the waiter's state
// when the wait returns.
#pragma once

#include <optional>
#include <utility>

#include "base/async/completion.h"
#include "base/async/wait_group.h"
#include "base/error/error.h"

namespace qavo {

template <typename T, typename Start>
Result<T> AwaitReleasingSlot(Start&& start) {
  std::optional<Result<T>> outcome;  // written once, before `ended` is done
  WaitGroup ended;
  ended.Add();
  std::forward<Start>(start)(Completion<T>([&outcome, &ended](Result<T> result) {
    outcome.emplace(std::move(result));
    ended.Done();
  }));
  ended.Wait();
  return std::move(*outcome);
}

}  // namespace qavo
