#include "server/pipeline/cancellable_mutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

using test::WaitUntil;
// What these tests wait for takes milliseconds: the limit leaves a
// sanitizer's build on a loaded machine ample room, and still fails a test
// whose wait a fault left hanging within seconds.
constexpr std::chrono::seconds kMutexTestLimit{10};

using Outcome = std::future<Result<CancellableMutex::Hold>>;

// LockThen with its outcome as a future, to be waited for within a limit. A
// wait that a fault leaves queued holds nothing of the test's: it ends when
// the lock is handed to it, even after the test has stopped waiting. When
// given, `dropped` expires once the mutex has let go of the wait, callback
// and all.
Outcome LockLater(CancellableMutex& mutex, const Context& ctx, std::weak_ptr<void>* dropped = nullptr) {
  auto promise = std::make_shared<std::promise<Result<CancellableMutex::Hold>>>();
  Outcome outcome = promise->get_future();
  if (dropped != nullptr) *dropped = promise;
  mutex.LockThen(ctx, [promise = std::move(promise)](Result<CancellableMutex::Hold> result) {
    promise->set_value(std::move(result));
  });
  return outcome;
}

// Holds up the deadline timer of a held mutex: a wait whose deadline passes
// at once runs its callback on the timer's thread, and the callback stays
// there while the hold lasts. Deadlines that pass meanwhile end no wait:
// those waits stay queued, their contexts ended, until the lock reaches
// them.
class TimerHold {
 public:
  explicit TimerHold(CancellableMutex& mutex) {
    // A deadline that passes before its wait is queued ends the wait on
    // this thread, not the timer's: the hold is asked for again.
    const std::thread::id asking = std::this_thread::get_id();
    do {
      state_->ended_at_once = false;
      mutex.LockThen(Context::Background().WithTimeout(std::chrono::milliseconds(1)),
                     [state = state_, asking](const Result<CancellableMutex::Hold>& result) {
                       if (std::this_thread::get_id() == asking) {
                         state->ended_at_once = !result.has_value();
                         return;
                       }
                       state->held = true;
                       (void)WaitUntil([&] { return state->released.load(); }, kMutexTestLimit);
                     });
    } while (state_->ended_at_once);
  }
  TimerHold(const TimerHold&) = delete;
  TimerHold& operator=(const TimerHold&) = delete;
  ~TimerHold() { state_->released = true; }

  // Whether the timer has come to the hold.
  bool Held() const {
    return WaitUntil([&] { return state_->held.load(); }, kMutexTestLimit);
  }

 private:
  // Shared with the callback, which may outlive the hold.
  struct State {
    std::atomic<bool> ended_at_once = false;
    std::atomic<bool> held = false;
    std::atomic<bool> released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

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
  Outcome waiting = LockLater(mutex, cancelled);
  ASSERT_EQ(mutex.waiting(), 1u);
  cancelled.Cancel();
  ASSERT_EQ(waiting.wait_for(kMutexTestLimit), std::future_status::ready);
  const auto after_cancel = waiting.get();
  ASSERT_FALSE(after_cancel);
  EXPECT_EQ(after_cancel.error().message(), "context canceled");

  Outcome timing_out = LockLater(mutex, Context::Background().WithTimeout(std::chrono::milliseconds(10)));
  ASSERT_EQ(timing_out.wait_for(kMutexTestLimit), std::future_status::ready);
  const auto timed_out = timing_out.get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), "context deadline exceeded");

  const Context ended = Context::Background().WithCancel();
  ended.Cancel();
  EXPECT_FALSE(mutex.Lock(ended));
}

// A wait whose context ends is most often taken out of the queue by the
// end itself; here the timer is held up while its deadline passes, so the
// wait is still queued when the lock is handed to it.
TEST(CancellableMutexTest, AWaiterWhoseContextEndedPassesTheLockOn) {
  CancellableMutex mutex;
  std::optional<CancellableMutex::Hold> held = mutex.TryLock();
  ASSERT_TRUE(held);
  const TimerHold timer(mutex);
  ASSERT_TRUE(timer.Held());
  Context::Clock::time_point deadline;
  Outcome ended;
  // A deadline that passes before its wait is queued ends the wait at
  // once: the wait is asked for again.
  do {
    deadline = Context::Clock::now() + std::chrono::milliseconds(10);
    ended = LockLater(mutex, Context::Background().WithDeadline(deadline));
  } while (ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  Outcome next = LockLater(mutex, Context::Background());
  // The clock is asked, not the context: a context seen past its deadline
  // ends, and its wait with it.
  ASSERT_TRUE(WaitUntil([&] { return Context::Clock::now() > deadline; }, kMutexTestLimit));
  ASSERT_EQ(mutex.waiting(), 2u);

  held.reset();
  ASSERT_EQ(ended.wait_for(kMutexTestLimit), std::future_status::ready);
  const Result<CancellableMutex::Hold> handed = ended.get();
  ASSERT_FALSE(handed) << "the lock went to a wait whose context had ended";
  EXPECT_EQ(handed.error().message(), "context deadline exceeded");
  ASSERT_EQ(next.wait_for(kMutexTestLimit), std::future_status::ready);
  EXPECT_TRUE(next.get());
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
  ASSERT_EQ(waits.wait_for(kMutexTestLimit), std::future_status::ready);
  EXPECT_TRUE(waits.get());
  // Free again once the last holder is done.
  EXPECT_TRUE(mutex.TryLock());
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
  ASSERT_EQ(waits.wait_for(kMutexTestLimit), std::future_status::ready);
  std::optional<Result<CancellableMutex::Hold>> second(waits.get());
  ASSERT_TRUE(*second);
  EXPECT_FALSE(mutex.TryLock());
  second.reset();
  EXPECT_TRUE(mutex.TryLock());
}

// The timer waits for the first deadline, an hour away, until an earlier
// one wakes it. The first early wait may come before the timer has begun
// that wait; each later one comes once the timer has let go of the one
// before, the last it does before it takes up the hour's wait again.
TEST(CancellableMutexTest, EarlierDeadlinesQueuedBehindALaterOneEndOnTime) {
  CancellableMutex mutex;
  std::optional<CancellableMutex::Hold> held = mutex.TryLock();
  ASSERT_TRUE(held);
  Outcome late = LockLater(mutex, Context::Background().WithTimeout(std::chrono::hours(1)));

  for (int round = 0; round < 3; ++round) {
    std::weak_ptr<void> dropped;
    Outcome early = LockLater(mutex, Context::Background().WithTimeout(std::chrono::milliseconds(10)), &dropped);
    ASSERT_EQ(early.wait_for(kMutexTestLimit), std::future_status::ready) << round;
    const auto timed_out = early.get();
    ASSERT_FALSE(timed_out) << round;
    EXPECT_EQ(timed_out.error().message(), "context deadline exceeded");
    EXPECT_EQ(mutex.waiting(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return dropped.expired(); }, kMutexTestLimit)) << round;
  }
  EXPECT_EQ(late.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  held.reset();
  ASSERT_EQ(late.wait_for(kMutexTestLimit), std::future_status::ready);
  EXPECT_TRUE(late.get());
}

// The deadline timer is held up (a wait's callback runs on it) until the
// deadlines of two later waits have passed: they end in the order of their
// deadlines, not in the order they came.
TEST(CancellableMutexTest, WaitsWhoseDeadlinesPassTogetherEndEarliestDeadlineFirst) {
  // Before the mutex, whose end waits for its timer's thread: what the
  // callbacks on that thread write outlives them, even when a test stops
  // early.
  std::mutex ended_mu;
  std::vector<std::string> ended;
  const auto note = [&](std::string name) {
    const std::lock_guard lock(ended_mu);
    ended.push_back(std::move(name));
  };
  CancellableMutex mutex;
  std::optional<CancellableMutex::Hold> held = mutex.TryLock();
  ASSERT_TRUE(held);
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

  // The timer takes the waits out of the queue before it calls them back.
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
  constexpr int kWaits = 2000;
  constexpr int kEveryExpiring = 10;
  // Before the mutex, as above; the holds after it, as they release it.
  std::mutex outcome_mu;
  std::vector<int> granted;
  std::vector<int> expired;
  CancellableMutex mutex;
  std::optional<CancellableMutex::Hold> current;
  std::optional<CancellableMutex::Hold> held = mutex.TryLock();
  ASSERT_TRUE(held);
  // Every wait is queued before the first deadline passes, with ample room
  // for a sanitizer's build on a loaded machine: a wait asked for after its
  // deadline ends at once, out of the deadlines' order.
  const auto deadlines_from = Context::Clock::now() + std::chrono::seconds(2);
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
