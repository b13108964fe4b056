/*
 * Checks the executor's limits on threads, its draining on destruction, the slot a waiting task
 * gives up, and thread naming. Tasks report through a WaitGroup that the test thread waits on, and
 * the thread counters then show how many workers were needed. The test thread is not a worker, so
 * its own waits take no slot.
 */
#include "base/async/executor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/async/wait_group.h"
#include "base/os/thread_name.h"

namespace qavo {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

TEST(ExecutorTest, RunsEveryTaskOnNoMoreThreadsThanSlots) {
  Executor executor(4);
  std::atomic<int> ran{0};
  WaitGroup tasks;
  tasks.Add(1000);
  for (int i = 0; i < 1000; ++i) {
    executor.Submit([&] {
      std::this_thread::sleep_for(microseconds(50));  // a blocking call
      ++ran;
      tasks.Done();
    });
  }
  tasks.Wait();
  EXPECT_EQ(ran.load(), 1000);
  // The peak is remembered by the executor, so it can be read after the tasks are done without
  // sampling during the run.
  EXPECT_LE(executor.PeakThreadCount(), 4u);
}

TEST(ExecutorTest, DestructorRunsWhatIsQueuedIncludingTasksSubmittedByTasks) {
  std::atomic<int> ran{0};
  {
    Executor executor(2);
    for (int i = 0; i < 50; ++i) {
      executor.Submit([&] {
        ++ran;
        executor.Submit([&] { ++ran; });
      });
    }
  }
  // 50 submitted tasks each submit one more, which makes 100.
  EXPECT_EQ(ran.load(), 100);
}

TEST(ExecutorTest, AWaitingTaskGivesItsSlotUpAndTheExtraThreadEndsAfterwards) {
  Executor executor(1);
  std::atomic<bool> inner_ran{false};
  WaitGroup outer;
  outer.Add();
  executor.Submit([&] {
    WaitGroup inner;
    inner.Add();
    executor.Submit([&] {
      inner_ran = true;
      inner.Done();
    });
    inner.Wait();  // would wait forever if it kept the only slot
    outer.Done();
  });
  outer.Wait();
  EXPECT_TRUE(inner_ran);
  // One thread waits in the outer task while a second, started in its place, runs the inner one.
  EXPECT_EQ(executor.PeakThreadCount(), 2u);

  // The extra thread retires on its own some time after the tasks finish, so its end is polled
  // for, with a time limit to keep a failure from hanging.
  const auto give_up = std::chrono::steady_clock::now() + seconds(30);
  while (executor.ThreadCount() > 1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(microseconds(100));
  }
  EXPECT_LE(executor.ThreadCount(), 1u);
}

TEST(ExecutorTest, ABlockingRegionOutsideAnExecutorChangesNothing) {
  Executor executor(1);
  {
    const BlockingRegion waiting;
  }
  std::atomic<bool> ran{false};
  WaitGroup task;
  task.Add();
  executor.Submit([&] {
    ran = true;
    task.Done();
  });
  task.Wait();
  EXPECT_TRUE(ran);
  // A region entered on a thread without a slot must leave the running count alone; a changed
  // count could let a second worker start or block the first.
  EXPECT_EQ(executor.PeakThreadCount(), 1u);
}

// A worker of a named executor carries its name, cut to what Linux keeps,
// not that of the thread whose Submit started it.
TEST(ExecutorTest, WorkersCarryTheExecutorsThreadName) {
  Executor executor(1, "named-after-its-work");
  std::string seen;
  WaitGroup ran;
  ran.Add(1);
  std::thread([&] {
    NameCallingThread("submitter");
    executor.Submit([&] {
      // One byte more than the longest name, for the terminating null.
      char name[kThreadNameMaxBytes + 1] = {};
      EXPECT_EQ(::pthread_getname_np(::pthread_self(), name, sizeof(name)), 0);
      seen = name;
      ran.Done();
    });
  }).join();
  ran.Wait();
  // The 20-character name is cut to its first 15, the most Linux keeps besides the terminator.
  EXPECT_EQ(seen, "named-after-its");
}

}  // namespace
}  // namespace qavo
