// A run of the cluster tests on one test partition: a preparation, a run
// and a clean-up, each started and each handing its outcome on, the next
// started from there. The preparation and the clean-up (tear down, attach,
// configure, detach) are chains of the fabric core's started operations,
// and the run waits for the machines without holding a thread either, so
// that a test of many partitions has them all under way at once and holds
// no thread or executor slot while their machines work.
//
// WaitForOutcome is the synchronous form of any such started operation.
//
// Thread-safety: each step runs on whichever thread ended the one before
// (the caller's for the preparation), after that one has ended.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/async/wait_group.h"

namespace qavo {

template <typename Outcome>
struct PreparedRun {
  // Receives an outcome once.
  using Handoff = std::function<void(Outcome)>;
  // Prepares the partition and hands on nothing when the run may start, or
  // the outcome that ends the run there, without `run`.
  std::function<void(std::function<void(std::optional<Outcome>)>)> prepare;
  // Starts the run, which hands its outcome on once.
  std::function<void(Handoff)> run;
  // Cleans up after the preparation or the run and hands the outcome on.
  std::function<void(Outcome, Handoff)> finish;
};

// Starts the preparation, the run once it has succeeded and the clean-up
// once the preparation has failed or the run has ended; `done` receives the
// clean-up's outcome.
template <typename Outcome>
void StartPreparedRun(PreparedRun<Outcome> steps, typename PreparedRun<Outcome>::Handoff done) {
  // Held by every continuation until the clean-up has handed its outcome on.
  auto shared = std::make_shared<const PreparedRun<Outcome>>(std::move(steps));
  typename PreparedRun<Outcome>::Handoff finish = [shared, done = std::move(done)](Outcome outcome) {
    shared->finish(std::move(outcome), [shared, done](Outcome cleaned) { done(std::move(cleaned)); });
  };
  shared->prepare([shared, finish = std::move(finish)](std::optional<Outcome> ended) {
    if (ended) return finish(std::move(*ended));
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
