/*
 * Checks that a TaskGroup joins everything it counts, keeps the first error and passes
 * cancellation downwards only. Latches fix the order of events where it matters, such as sleepers
 * starting before a failure. Sleeps of sixty seconds stand for work that only cancellation ends in
 * time, and the elapsed-time limits tell a woken sleeper from one that ran its full time.
 * RunningTasks measures how many task bodies overlap.
 */
#include "base/async/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

namespace qavo {
namespace {

using std::chrono::seconds;

// Counts the tasks under way, the most that ever were at once, and keeps
// each task's count up until its last statement has run.
class RunningTasks {
 public:
  class Scope {
   public:
    explicit Scope(RunningTasks& tasks) : tasks_(tasks) {
      const int now = ++tasks_.running_;
      int peak = tasks_.peak_.load();
      // A failed exchange reloads `peak`, so the loop stops once another thread has stored a value
      // at least as high. With now = 3 and peak = 2, a rival storing 4 first makes the exchange
      // fail, and 4 is left in place.
      while (now > peak && !tasks_.peak_.compare_exchange_weak(peak, now)) {
      }
    }
    ~Scope() { --tasks_.running_; }

   private:
    RunningTasks& tasks_;
  };

  int running() const { return running_; }
  int peak() const { return peak_; }

 private:
  std::atomic<int> running_{0};
  std::atomic<int> peak_{0};
};

TEST(TaskGroupTest, WaitJoinsEveryTask) {
  std::atomic<int> ran{0};
  Executor executor(4);
  TaskGroup group(Context::Background(), executor);
  for (int i = 0; i < 8; ++i) {
    group.Start([&](const Context&) -> Result<void> {
      ++ran;
      return {};
    });
  }
  EXPECT_TRUE(group.Wait().has_value());
  EXPECT_EQ(ran.load(), 8);
  EXPECT_FALSE(group.context().Done());
}

TEST(TaskGroupTest, FirstErrorWinsAndCancelsTheRest) {
  const Context parent = Context::Background().WithCancel();
  Executor executor(4);
  TaskGroup group(parent, executor);
  // The failing task waits on this latch, so all three sleepers are under way when the group is
  // cancelled. Four slots give each of the four tasks one.
  std::latch sleepers_started(3);
  for (int i = 0; i < 3; ++i) {
    group.Start([&](const Context& ctx) -> Result<void> {
      sleepers_started.count_down();
      // Sleep returns true when the full time has passed and false when the context ended first. A
      // woken sleeper then fails as well, with an error that must not replace the first.
      if (Sleep(ctx, seconds(60))) return {};
      return Fail(Error::Wrap("sleeper: context canceled", *ctx.Err()));
    });
  }
  group.Start([&](const Context&) -> Result<void> {
    sleepers_started.wait();
    return Fail(Error("first failure"));
  });

  const auto start = Context::Clock::now();
  const Result<void> result = group.Wait();
  EXPECT_LT(Context::Clock::now() - start, seconds(2));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "first failure");
  EXPECT_TRUE(Is(*group.context().Err(), kCanceled));
  // The group cancels only its own derived context, never the one it was given.
  EXPECT_FALSE(parent.Done());
}

TEST(TaskGroupTest, ParentCancelWakesSleepersAndNoTaskOutlivesTheGroup) {
  const Context parent = Context::Background().WithCancel();
  const auto start = Context::Clock::now();
  std::atomic<int> woken_early{0};
  // Declared outside the block, as is woken_early, so both can be read after the group and its
  // executor are gone.
  RunningTasks tasks;
  {
    // Declared before the group and so destroyed after it: the group's destructor still needs the
    // executor to finish its tasks.
    Executor executor(4);
    TaskGroup group(parent, executor);
    std::latch started(4);
    for (int i = 0; i < 4; ++i) {
      group.Start([&](const Context& ctx) -> Result<void> {
        // Built before the latch is counted down, so all four are counted once started.wait()
        // returns; destroyed before the group counts the task as done, so none is left after the
        // destructor.
        const RunningTasks::Scope running(tasks);
        started.count_down();
        if (!Sleep(ctx, seconds(60))) ++woken_early;
        return {};
      });
    }
    started.wait();
    EXPECT_EQ(tasks.running(), 4);
    parent.Cancel();
  }  // the destructor waits
  EXPECT_LT(Context::Clock::now() - start, seconds(2));
  EXPECT_EQ(woken_early.load(), 4);
  EXPECT_EQ(tasks.running(), 0);
}

TEST(TaskGroupTest, TasksStartedByTasksAreJoined) {
  std::atomic<int> ran{0};
  Executor executor(4);
  TaskGroup group(Context::Background(), executor);
  group.Start([&](const Context&) -> Result<void> {
    // The outer task is still counted while it starts this one, so the group's count cannot touch
    // zero in between and Wait covers both.
    group.Start([&](const Context&) -> Result<void> {
      ++ran;
      return Fail(Error("nested failure"));
    });
    ++ran;
    return {};
  });
  const Result<void> result = group.Wait();
  EXPECT_EQ(ran.load(), 2);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "nested failure");
}

// Groups whose tasks start groups and wait for them, nested deeper than
// the executor has slots: only the leaves hold slots, so the whole tree
// finishes, and never more leaves run at once than there are slots.
Result<void> RunTree(const Context& ctx, Executor& executor, int depth, RunningTasks& leaves, std::atomic<int>& ran) {
  // Only leaves are counted as running; the levels above just start two subtrees each and wait.
  if (depth == 0) {
    const RunningTasks::Scope running(leaves);
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // a blocking call
    ++ran;
    return {};
  }
  TaskGroup group(ctx, executor);
  for (int i = 0; i < 2; ++i) {
    // The captured references stay valid because this frame does not return before group.Wait()
    // has seen both subtrees end.
    group.Start([&, depth](const Context& inner) { return RunTree(inner, executor, depth - 1, leaves, ran); });
  }
  return group.Wait();
}

TEST(TaskGroupTest, GroupsNestDeeperThanTheExecutorHasSlots) {
  // Were waiting tasks to keep their slots, two of them near the root would use up both and no
  // leaf would ever run.
  Executor executor(2);
  RunningTasks leaves;
  std::atomic<int> ran{0};
  ASSERT_TRUE(RunTree(Context::Background(), executor, 7, leaves, ran).has_value());
  // Depth 7 with two children per level gives 2^7 = 128 leaves.
  EXPECT_EQ(ran.load(), 128);
  EXPECT_LE(leaves.peak(), 2);
}

TEST(TaskGroupTest, FailureDeepInANestedGroupReachesTheTop) {
  // With a single slot, the inner tasks can run only because the outer task gives its slot up
  // while it waits for them.
  Executor executor(1);
  TaskGroup outer(Context::Background(), executor);
  outer.Start([&](const Context& ctx) -> Result<void> {
    TaskGroup inner(ctx, executor);
    inner.Start([](const Context&) -> Result<void> { return Fail(Error("leaf failed")); });
    inner.Start([](const Context& leaf) -> Result<void> {
      Sleep(leaf, seconds(60));  // ended by the sibling's failure
      return {};
    });
    return inner.Wait();
  });
  const auto start = Context::Clock::now();
  const Result<void> result = outer.Wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "leaf failed");
  EXPECT_LT(Context::Clock::now() - start, seconds(30));
}

TEST(TaskGroupTest, WaitWaitsForTrackedOperationsEndingOnOtherThreads) {
  std::atomic<int> ran{0};
  std::atomic<bool> ended{false};
  Executor executor(4);
  TaskGroup group(Context::Background(), executor);
  std::latch released(1);
  // Track is called on this thread while the capture is built, so the operation is counted before
  // Wait, however late the thread gets going.
  std::thread later([&released, &ended, done = group.Track()] {
    released.wait();
    // Set before the completion is called, so that Wait returning implies the flag is visible as
    // true.
    ended = true;
    done({});
  });
  group.Start([&](const Context&) -> Result<void> {
    ++ran;
    return {};
  });
  // An operation may end on the spot; the count stays above zero meanwhile, because `later` is
  // still held by the latch.
  group.Track()({});
  released.count_down();
  EXPECT_TRUE(group.Wait().has_value());
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(group.context().Done());
  later.join();
}

TEST(TaskGroupTest, FailedTrackedOperationCancelsTasksAndOperationsInFlight) {
  const Context parent = Context::Background().WithCancel();
  Executor executor(4);
  TaskGroup group(parent, executor);
  std::latch sleeper_started(1);
  group.Start([&](const Context& ctx) -> Result<void> {
    sleeper_started.count_down();
    if (Sleep(ctx, seconds(60))) return {};
    return Fail(Error("sleeper woken"));
  });
  // An operation in flight ends when the group's context is cancelled, as
  // an agent call does.
  const std::stop_callback ends_in_flight(group.context().StopToken(),
                                          [done = group.Track()] { done(Fail(Error("cancelled in flight"))); });
  sleeper_started.wait();
  // Record stores this error and then cancels the context, which runs the stop callback above
  // within this call. The callback's own failure comes second and is dropped, as is the sleeper's.
  group.Track()(Fail(Error("operation failed")));

  const auto start = Context::Clock::now();
  const Result<void> result = group.Wait();
  EXPECT_LT(Context::Clock::now() - start, seconds(30));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "operation failed");
  EXPECT_TRUE(Is(*group.context().Err(), kCanceled));
  EXPECT_FALSE(parent.Done());
}

}  // namespace
}  // namespace qavo
