/*
 * Tests that JoinAll waits for running tasks and then refuses new ones, and that Start clears away
 * ended threads.
 */
#include "controller/tasks/background_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

using std::chrono_literals::operator""s;

TEST(BackgroundTasksTest, JoinAllWaitsForEveryTaskAndRefusesNewOnes) {
  BackgroundTasks tasks;
  std::atomic<bool> release = false;
  std::atomic<int> done = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tasks.Start([&] {
      EXPECT_TRUE(test::WaitUntil([&] { return release.load(); }, 30s));
      ++done;
    }));
  }
  // Releases the tasks from another thread, because JoinAll blocks this one until they end.
  std::thread releaser([&] { release = true; });
  tasks.JoinAll();
  releaser.join();
  EXPECT_EQ(done, 3);
  EXPECT_EQ(tasks.Size(), 0u);
  EXPECT_FALSE(tasks.Start([&] { ++done; }));
  EXPECT_EQ(done, 3);
}

TEST(BackgroundTasksTest, EndedTasksAreJoinedWhenTheNextStarts) {
  BackgroundTasks tasks;
  std::atomic<int> done = 0;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(tasks.Start([&] { ++done; }));
    // The count rises before the thread sets its ended flag, so the next Start may still find that
    // thread unjoined.
    ASSERT_TRUE(test::WaitUntil([&] { return done == i + 1; }, std::chrono::milliseconds(30s)));
  }
  // Each start joins the threads that have ended: only the newest stays.
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        // Each poll starts another empty task, since waiting alone joins nothing; a size of 1
        // means all earlier threads were joined.
        EXPECT_TRUE(tasks.Start([] {}));
        return tasks.Size() == 1;
      },
      std::chrono::milliseconds(30s)));
}

}  // namespace
}  // namespace qavo
