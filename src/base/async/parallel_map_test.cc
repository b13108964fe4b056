/*
 * Runs ParallelMap on real executors and checks its replies on the test's own thread once it has
 * returned. Cases whose calls wait for one another get one thread per call, while the cases about
 * sharing get fewer threads than calls. The calls use the tests' locals by reference, which holds
 * because ParallelMap returns only after every call has finished.
 */
#include "base/async/parallel_map.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

TEST(ParallelMapTest, KeepsEachOutcomeInItemOrder) {
  const std::vector<std::string> agents = {"a1", "bad", "a3", "a4"};
  // Every call waits for all the others, so this only finishes when they
  // really run at the same time.
  std::latch all_running(static_cast<std::ptrdiff_t>(agents.size()));
  // One thread per item: with fewer, the calls that got a thread would block in the latch for
  // calls that could not start.
  Executor executor(agents.size());
  const auto replies = ParallelMap(
      Context::Background(), agents,
      [&](const Context&, const std::string& agent) -> Result<std::string> {
        all_running.arrive_and_wait();
        if (agent == "bad") return Fail(Error("agent \"bad\" is down"));
        return "reply from " + agent;
      },
      executor);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].value(), "reply from a1");
  ASSERT_FALSE(replies[1].has_value());
  EXPECT_EQ(replies[1].error().message(), "agent \"bad\" is down");
  EXPECT_EQ(replies[2].value(), "reply from a3");
  EXPECT_EQ(replies[3].value(), "reply from a4");
}

TEST(ParallelMapTest, AFailureCancelsNoOtherCall) {
  // The other calls go on only once the failing one has returned, and then
  // stay a while: long enough for a cancel that the failure set off to
  // reach them.
  std::atomic<bool> failed = false;
  // Three threads, so the two waiting calls cannot keep item 0 from running.
  Executor executor(3);
  const auto replies = ParallelMap(
      Context::Background(), std::vector<int>{0, 1, 2},
      [&](const Context& ctx, int item) -> Result<int> {
        if (item == 0) {
          failed = true;
          return Fail(Error("down"));
        }
        // EXPECT, since a fatal ASSERT returns void and would not compile in a lambda that returns
        // a Result.
        EXPECT_TRUE(test::WaitUntil([&] { return failed.load(); }, std::chrono::seconds(30)));
        if (!Sleep(ctx, std::chrono::milliseconds(200))) return Fail(Error("cancelled"));
        return item;
      },
      executor);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_FALSE(replies[0].has_value());
  EXPECT_EQ(replies[1].value(), 1);
  EXPECT_EQ(replies[2].value(), 2);
}

TEST(ParallelMapTest, CancellingTheCallerReachesEveryCall) {
  const Context ctx = Context::Background().WithCancel();
  std::latch all_running(3);
  Executor executor(3);
  const auto replies = ParallelMap(
      ctx, std::vector<int>{0, 1, 2},
      [&](const Context& call, int item) -> Result<int> {
        all_running.arrive_and_wait();
        // Every call has passed the latch by now, so the cancel has to reach calls already
        // running, through the context each was handed.
        if (item == 0) ctx.Cancel();
        // Were the caller's cancel lost, this would wait out the minute.
        if (!Sleep(call, std::chrono::seconds(60))) return Fail(Error("cancelled"));
        return item;
      },
      executor);
  for (const auto& reply : replies) {
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().message(), "cancelled");
  }
}

// With no items nothing is submitted and the wait has nothing to count down.
TEST(ParallelMapTest, NoItemsNoCalls) {
  Executor executor(1);
  const auto replies = ParallelMap(
      Context::Background(), std::vector<int>{}, [](const Context&, int) -> Result<int> { return 1; }, executor);
  EXPECT_TRUE(replies.empty());
}

TEST(ParallelMapTest, ManyItemsShareTheExecutorsThreads) {
  // 256 calls on 8 threads are 32 each, so calls have to queue for a thread.
  Executor executor(8);
  std::vector<int> items(256);
  for (int i = 0; i < 256; ++i) items[i] = i;
  const auto replies = ParallelMap(
      Context::Background(), items,
      [](const Context&, int item) -> Result<int> {
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // a blocking call
        return item * 2;
      },
      executor);
  ASSERT_EQ(replies.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(replies[i].value(), i * 2);
  EXPECT_LE(executor.PeakThreadCount(), 8u);
}

TEST(ParallelMapTest, NestsInsideAnotherFanOutOnOneSlot) {
  // The outer call holds the only slot when it submits the inner ones. They can run only because
  // waiting in ParallelMap gives that slot up; otherwise this test would hang.
  Executor executor(1);
  const std::vector<int> outer = {1, 2, 3};
  const auto sums = ParallelMap(
      Context::Background(), outer,
      [&](const Context& ctx, int n) -> Result<int> {
        // Parentheses make n copies of n, so the sum is n * n: for 3 it is 3 + 3 + 3 = 9.
        const auto inner =
            ParallelMap(ctx, std::vector<int>(n, n), [](const Context&, int v) -> Result<int> { return v; }, executor);
        int sum = 0;
        for (const auto& value : inner) sum += *value;
        return sum;
      },
      executor);
  EXPECT_EQ(sums[0].value(), 1);
  EXPECT_EQ(sums[1].value(), 4);
  EXPECT_EQ(sums[2].value(), 9);
}

}  // namespace
}  // namespace qavo
