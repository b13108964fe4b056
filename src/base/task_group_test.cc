/*
 * Checks that Wait and the destructor join the tasks, nested ones included, and that cancellation
 * runs from the parent to the group but not back. Latches hold the failure or the cancel until the
 * sleepers have started, so 60-second sleeps that end within 2 seconds show that cancelling woke
 * them.
 */
#include "base/task_group.h"

#include <atomic>
#include <chrono>
#include <latch>

#include <gtest/gtest.h>

namespace qavo {
namespace {

using std::chrono::seconds;

// Counts the threads alive that ran a task: the count drops only when the
// thread itself ends, after its task has returned.
std::atomic<int> live_task_threads{0};

struct ThreadPresence {
  ThreadPresence() { ++live_task_threads; }
  ~ThreadPresence() { --live_task_threads; }
};

// The thread_local is built on a thread's first call and destroyed when that thread exits, so
// repeated calls on one thread count it once.
void MarkThreadAlive() { thread_local ThreadPresence presence; }

TEST(TaskGroupTest, WaitJoinsEveryTask) {
  std::atomic<int> ran{0};
  TaskGroup group(Context::Background());
  for (int i = 0; i < 8; ++i) {
    group.Go([&](const Context&) -> Result<void> {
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
  TaskGroup group(parent);
  std::latch sleepers_started(3);
  for (int i = 0; i < 3; ++i) {
    group.Go([&](const Context& ctx) -> Result<void> {
      sleepers_started.count_down();
      if (Sleep(ctx, seconds(60))) return {};
      // A sleeper is cancelled only after "first failure" has been stored, so Record drops this
      // error and Wait still returns the first one.
      return Fail(Error::Wrap("sleeper: context canceled", *ctx.Err()));
    });
  }
  group.Go([&](const Context&) -> Result<void> {
    sleepers_started.wait();
    return Fail(Error("first failure"));
  });

  const auto start = Context::Clock::now();
  const Result<void> result = group.Wait();
  EXPECT_LT(Context::Clock::now() - start, seconds(2));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "first failure");
  EXPECT_TRUE(Is(*group.context().Err(), kCanceled));
  EXPECT_FALSE(parent.Done());
}

TEST(TaskGroupTest, ParentCancelWakesSleepersAndNoThreadOutlivesTheGroup) {
  const Context parent = Context::Background().WithCancel();
  const auto start = Context::Clock::now();
  std::atomic<int> woken_early{0};
  {
    TaskGroup group(parent);
    std::latch started(4);
    for (int i = 0; i < 4; ++i) {
      group.Go([&](const Context& ctx) -> Result<void> {
        MarkThreadAlive();
        started.count_down();
        if (!Sleep(ctx, seconds(60))) ++woken_early;
        return {};
      });
    }
    // Each task marks its thread before it counts down, and then sleeps, so the count is exactly 4
    // once the latch opens.
    started.wait();
    EXPECT_EQ(live_task_threads.load(), 4);
    parent.Cancel();
  }  // the destructor waits
  EXPECT_LT(Context::Clock::now() - start, seconds(2));
  EXPECT_EQ(woken_early.load(), 4);
  EXPECT_EQ(live_task_threads.load(), 0);
}

TEST(TaskGroupTest, TasksStartedByTasksAreJoined) {
  std::atomic<int> ran{0};
  TaskGroup group(Context::Background());
  group.Go([&](const Context&) -> Result<void> {
    // The inner task is added while the outer one is still running, so the group's count cannot
    // touch zero between them and one Wait covers both.
    group.Go([&](const Context&) -> Result<void> {
      MarkThreadAlive();
      ++ran;
      return Fail(Error("nested failure"));
    });
    ++ran;
    return {};
  });
  const Result<void> result = group.Wait();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(live_task_threads.load(), 0);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "nested failure");
}

}  // namespace
}  // namespace qavo
