// A run of the cluster tests on one test partition: a preparation script,
// a started run that waits for the machines without holding a thread, and
// a clean-up script. The scripts (tear down, attach, configure, detach)
// are sequences of synchronous fabric-core operations; each runs as one
// task of the executor, and the run between them holds no slot, so that a
// test of many partitions waits for all its runs at once whatever the
// executor's size.
//
// WaitForOutcome is the synchronous form of any such started operation:
// its wait gives the caller's executor slot up, which the scripts may
// need.
//
// Thread-safety: the steps run on the executor's threads and on whichever
// thread ends the run; each runs after the one before has ended.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/executor.h"
#include "base/wait_group.h"

namespace qavo {

template <typename Outcome>
struct PreparedRun {
  // Prepares the partition; an outcome ends the run there, without `run`.
  std::function<std::optional<Outcome>()> prepare;
  // Starts the run, which hands its outcome on once.
  std::function<void(std::function<void(Outcome)>)> run;
  // Cleans up after the preparation or the run; returns the outcome.
  std::function<Outcome(Outcome)> finish;
};

// Submits the preparation, starts the run once it has succeeded, and
// submits the clean-up once the run has ended; `done` receives the
// clean-up's outcome on the executor.
template <typename Outcome>
void StartPreparedRun(Executor& executor, PreparedRun<Outcome> steps, std::function<void(Outcome)> done) {
  auto shared = std::make_shared<const PreparedRun<Outcome>>(std::move(steps));
  std::function<void(Outcome)> finish = [&executor, shared, done = std::move(done)](Outcome outcome) {
    executor.Submit(
        [shared, done, outcome = std::move(outcome)]() mutable { done(shared->finish(std::move(outcome))); });
  };
  executor.Submit([shared, finish = std::move(finish)] {
    if (std::optional<Outcome> ended = shared->prepare()) return finish(std::move(*ended));
    shared->run(finish);
  });
}

// Calls `start(done)`, which starts an operation that hands its outcome to
// `done` once, and waits for that outcome.
template <typename Outcome, typename Start>
Outcome WaitForOutcome(Start start) {
  std::optional<Outcome> outcome;
  WaitGroup ended;
  ended.Add();
  start(std::function<void(Outcome)>([&outcome, &ended](Outcome result) {
    outcome.emplace(std::move(result));
    ended.Done();
  }));
  ended.Wait();
  return std::move(*outcome);
}

}  // namespace qavo
