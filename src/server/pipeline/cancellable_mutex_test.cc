#include "server/pipeline/cancellable_mutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

using std::chrono::seconds;

using test::WaitUntil;
constexpr std::chrono::minutes kMutexTestLimit{1};

TEST(CancellableMutexTest, WaitersGetTheLockOneAtATimeInTheOrderTheyCame) {
  CancellableMutex mutex;
  std::optional<CancellableMutex::Hold> first;
  {
    auto held = mutex.Lock(Context::Background());
    ASSERT_TRUE(held);
    first.emplace(std::move(*held));
  }

  constexpr int kWaiters = 8;
  std::mutex order_mu;
  std::vector<int> order;
  std::atomic<int> inside = 0;
  std::atomic<int> most_inside = 0;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      const auto held = mutex.Lock(Context::Background());
      ASSERT_TRUE(held);
      const int now = ++inside;
      most_inside = std::max(most_inside.load(), now);
      {
        const std::lock_guard lock(order_mu);
        order.push_back(i);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      --inside;
    });
    // The next waiter asks only once this one waits.
    ASSERT_TRUE(WaitUntil([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }, kMutexTestLimit));
  }
  first.reset();
  waiters.clear();

  EXPECT_EQ(most_inside.load(), 1);
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(CancellableMutexTest, AWaitEndsWhenItsContextEnds) {
  CancellableMutex mutex;
  const auto held = mutex.Lock(Context::Background());
  ASSERT_TRUE(held);

  const Context cancelled = Context::Background().WithCancel();
  auto waiting = std::async(std::launch::async, [&] { return mutex.Lock(cancelled); });
  ASSERT_TRUE(WaitUntil([&] { return mutex.waiting() == 1; }, kMutexTestLimit));
  cancelled.Cancel();
  ASSERT_EQ(waiting.wait_for(seconds(30)), std::future_status::ready);
  const auto after_cancel = waiting.get();
  ASSERT_FALSE(after_cancel);
  EXPECT_EQ(after_cancel.error().message(), "context canceled");

  const auto timed_out = mutex.Lock(Context::Background().WithTimeout(std::chrono::milliseconds(10)));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), "context deadline exceeded");

  const Context ended = Context::Background().WithCancel();
  ended.Cancel();
  EXPECT_FALSE(mutex.Lock(ended));
}

TEST(CancellableMutexTest, AWaiterWhoseContextEndedPassesTheLockOn) {
  for (int round = 0; round < 50; ++round) {
    CancellableMutex mutex;
    std::optional<CancellableMutex::Hold> held(mutex.Lock(Context::Background()).value());
    const Context cancelled = Context::Background().WithCancel();
    auto waiting = std::async(std::launch::async, [&] { return mutex.Lock(cancelled); });
    ASSERT_TRUE(WaitUntil([&] { return mutex.waiting() == 1; }, kMutexTestLimit));
    // The cancellation and the hand-over race: either way the ended call
    // never holds the lock afterwards.
    cancelled.Cancel();
    held.reset();
    ASSERT_EQ(waiting.wait_for(seconds(30)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(mutex.Lock(Context::Background().WithTimeout(seconds(5))));
  }
}

TEST(CancellableMutexTest, AGivenUpWaitLeavesTheQueueForTheOthers) {
  CancellableMutex mutex;
  std::optional<CancellableMutex::Hold> first;
  {
    auto held = mutex.Lock(Context::Background());
    ASSERT_TRUE(held);
    first.emplace(std::move(*held));
  }
  const Context cancelled = Context::Background().WithCancel();
  auto gives_up = std::async(std::launch::async, [&] { return mutex.Lock(cancelled).has_value(); });
  ASSERT_TRUE(WaitUntil([&] { return mutex.waiting() == 1; }, kMutexTestLimit));
  auto waits = std::async(std::launch::async, [&] { return mutex.Lock(Context::Background()).has_value(); });
  ASSERT_TRUE(WaitUntil([&] { return mutex.waiting() == 2; }, kMutexTestLimit));

  cancelled.Cancel();
  EXPECT_FALSE(gives_up.get());
  EXPECT_EQ(mutex.waiting(), 1u);
  first.reset();
  ASSERT_EQ(waits.wait_for(seconds(30)), std::future_status::ready);
  EXPECT_TRUE(waits.get());
  // Free again once the last holder is done.
  EXPECT_TRUE(mutex.Lock(Context::Background().WithTimeout(seconds(30))));
}

TEST(CancellableMutexTest, TryLockTakesOnlyAFreeLock) {
  CancellableMutex mutex;
  std::optional<CancellableMutex::Hold> held = mutex.TryLock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.TryLock());

  // A queued waiter comes before any later try: the lock passes to it.
  auto waits = std::async(std::launch::async, [&] { return mutex.Lock(Context::Background()); });
  ASSERT_TRUE(WaitUntil([&] { return mutex.waiting() == 1; }, kMutexTestLimit));
  held.reset();
  ASSERT_EQ(waits.wait_for(seconds(30)), std::future_status::ready);
  std::optional<Result<CancellableMutex::Hold>> second(waits.get());
  ASSERT_TRUE(*second);
  EXPECT_FALSE(mutex.TryLock());
  second.reset();
  EXPECT_TRUE(mutex.TryLock());
}

TEST(CancellableMutexTest, AnEarlierDeadlineQueuedBehindALaterOneEndsOnTime) {
  CancellableMutex mutex;
  std::optional<CancellableMutex::Hold> held = mutex.TryLock();
  ASSERT_TRUE(held);
  auto late = std::async(std::launch::async,
                         [&] { return mutex.Lock(Context::Background().WithTimeout(std::chrono::minutes(5))); });
  ASSERT_TRUE(WaitUntil([&] { return mutex.waiting() == 1; }, kMutexTestLimit));

  const auto timed_out = mutex.Lock(Context::Background().WithTimeout(std::chrono::milliseconds(10)));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), "context deadline exceeded");
  EXPECT_EQ(mutex.waiting(), 1u);
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  held.reset();
  ASSERT_EQ(late.wait_for(seconds(30)), std::future_status::ready);
  EXPECT_TRUE(late.get());
}

// The deadline timer is held up (a wait's callback runs on it) until the
// deadlines of two later waits have passed: they end in the order of their
// deadlines, not in the order they came.
TEST(CancellableMutexTest, WaitsWhoseDeadlinesPassTogetherEndEarliestDeadlineFirst) {
  CancellableMutex mutex;
  std::optional<CancellableMutex::Hold> held = mutex.TryLock();
  ASSERT_TRUE(held);
  std::mutex ended_mu;
  std::vector<std::string> ended;
  const auto note = [&](std::string name) {
    const std::lock_guard lock(ended_mu);
    ended.push_back(std::move(name));
  };
  const auto start = Context::Clock::now();
  const auto late = start + std::chrono::milliseconds(400);
  mutex.LockThen(Context::Background().WithDeadline(start + std::chrono::milliseconds(200)),
                 [&](Result<CancellableMutex::Hold> result) {
                   EXPECT_FALSE(result);
                   EXPECT_TRUE(WaitUntil([&] { return Context::Clock::now() > late; }, kMutexTestLimit));
                   note("first");
                 });
  for (const auto& [name, deadline] : {std::pair<std::string, Context::Clock::time_point>{"late", late},
                                       {"early", start + std::chrono::milliseconds(300)}}) {
    mutex.LockThen(Context::Background().WithDeadline(deadline), [&, name](Result<CancellableMutex::Hold> result) {
      EXPECT_EQ(result ? "the lock" : result.error().message(), "context deadline exceeded");
      note(name);
    });
  }

  // Passed waits leave the queue before their callbacks run.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::lock_guard lock(ended_mu);
        return ended.size() == 3;
      },
      kMutexTestLimit));
  EXPECT_EQ(mutex.waiting(), 0u);
  const std::lock_guard lock(ended_mu);
  EXPECT_EQ(ended, (std::vector<std::string>{"first", "early", "late"}));
}

// Many waits, some with deadlines that pass while the lock is held: each of
// those ends with the deadline's error, the others keep their places and
// get the lock first come, first served.
TEST(CancellableMutexTest, DeadlinesThatPassAmongManyWaitsEndOnlyThoseWaits) {
  CancellableMutex mutex;
  std::optional<CancellableMutex::Hold> held = mutex.TryLock();
  ASSERT_TRUE(held);
  constexpr int kWaits = 2000;
  constexpr int kEveryExpiring = 10;
  std::mutex outcome_mu;
  std::vector<int> granted;
  std::vector<int> expired;
  std::optional<CancellableMutex::Hold> current;
  // Every wait is queued before the first deadline passes, with ample room
  // for a sanitizer's build on a loaded machine: a wait asked for after its
  // deadline ends at once, out of the deadlines' order.
  const auto deadlines_from = Context::Clock::now() + seconds(2);
  for (int i = 0; i < kWaits; ++i) {
    // Expiring waits over 100 ms, interleaved with waits without a
    // deadline and waits whose deadline is far away.
    Context ctx = Context::Background();
    if (i % kEveryExpiring == 0) {
      ctx = ctx.WithDeadline(deadlines_from + std::chrono::microseconds(50 * (kWaits - i)));
    } else if (i % 2 == 0) {
      ctx = ctx.WithTimeout(std::chrono::hours(1));
    }
    mutex.LockThen(ctx, [&, i](Result<CancellableMutex::Hold> result) {
      const std::lock_guard lock(outcome_mu);
      if (!result) {
        EXPECT_EQ(result.error().message(), "context deadline exceeded") << i;
        expired.push_back(i);
        return;
      }
      granted.push_back(i);
      current.emplace(std::move(*result));
    });
  }
  constexpr int kExpiring = kWaits / kEveryExpiring;
  // Passed waits leave the queue before their callbacks run.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::lock_guard lock(outcome_mu);
        return expired.size() == static_cast<std::size_t>(kExpiring);
      },
      kMutexTestLimit));
  EXPECT_EQ(mutex.waiting(), static_cast<std::size_t>(kWaits - kExpiring));
  {
    const std::lock_guard lock(outcome_mu);
    EXPECT_TRUE(granted.empty());
    ASSERT_EQ(expired.size(), static_cast<std::size_t>(kExpiring));
    // The later in the queue, the earlier the deadline.
    EXPECT_TRUE(std::ranges::is_sorted(expired, std::greater<>()));
  }

  held.reset();
  for (int turns = 0; turns < kWaits - kExpiring; ++turns) {
    std::optional<CancellableMutex::Hold> turn;
    {
      const std::lock_guard lock(outcome_mu);
      ASSERT_TRUE(current.has_value()) << turns;
      turn.emplace(std::move(*current));
      current.reset();
    }
    turn.reset();  // grants the next waiter, which sets current
  }
  std::vector<int> expected;
  for (int i = 0; i < kWaits; ++i) {
    if (i % kEveryExpiring != 0) expected.push_back(i);
  }
  const std::lock_guard lock(outcome_mu);
  EXPECT_EQ(granted, expected);
}

}  // namespace
}  // namespace qavo
