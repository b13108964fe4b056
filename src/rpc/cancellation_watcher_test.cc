/*
 * Tests the watcher with its real thread and real time. Most tests poll every millisecond and pass
 * in a predicate that either reads a flag or counts its calls in an AskedCounter. They wait for a
 * number of questions or for the context's end instead of sleeping, with 30 seconds as the bound
 * after which a wait fails.
 */
#include "rpc/cancellation_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qavo {
namespace {

using std::chrono::seconds;

// Counts how often the watcher asks a call whether it was cancelled, and
// lets a test wait until it has asked a number of times.
class AskedCounter {
 public:
  // The predicate keeps a pointer to this counter, so the counter must outlive the watch; the
  // tests declare it first. The watcher calls it while holding its own mutex, so it must not call
  // back into the watcher.
  std::function<bool()> Predicate(bool answer) {
    return [this, answer] {
      {
        const std::lock_guard lock(mutex_);
        ++asked_;
      }
      changed_.notify_all();
      return answer;
    };
  }
  bool WaitUntilAsked(int times) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, seconds(30), [&] { return asked_ >= times; });
  }
  int asked() {
    const std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int asked_ = 0;
};

// Whether `ctx` ends within a generous bound.
bool EndsSoon(const Context& ctx) {
  std::mutex mutex;
  std::condition_variable ended;
  // If the context has already ended, the callback runs right here on this thread, so the mutex
  // may be locked only afterwards. The callback takes the mutex so that its notification cannot
  // fall between the waiter's check of Done and its sleep.
  const std::stop_callback on_stop(ctx.StopToken(), [&] {
    const std::lock_guard lock(mutex);
    ended.notify_all();
  });
  std::unique_lock lock(mutex);
  return ended.wait_for(lock, seconds(30), [&] { return ctx.Done(); });
}

TEST(CancellationWatcherTest, CancelsTheContextOfACallFoundCancelled) {
  CancellationWatcher watcher({.poll_period = std::chrono::milliseconds(1)});
  std::atomic<bool> cancelled = false;
  const Context ctx = Context::Background().WithCancel();
  const auto watch = watcher.Watch([&] { return cancelled.load(); }, ctx);

  EXPECT_FALSE(ctx.Done());
  cancelled = true;
  ASSERT_TRUE(EndsSoon(ctx));
  EXPECT_TRUE(Is(*ctx.Err(), kCanceled));
}

TEST(CancellationWatcherTest, EndingTheWatchStopsTheAskingAndLeavesTheContext) {
  CancellationWatcher watcher({.poll_period = std::chrono::milliseconds(1)});
  AskedCounter first;
  const Context ctx = Context::Background().WithCancel();
  {
    const auto watch = watcher.Watch(first.Predicate(false), ctx);
    EXPECT_EQ(watcher.watching(), 1u);
    ASSERT_TRUE(first.WaitUntilAsked(1));
  }
  EXPECT_EQ(watcher.watching(), 0u);
  EXPECT_FALSE(ctx.Done());
  // This count is final: the watcher asks under the mutex that ending the watch also takes.
  const int asked_while_watched = first.asked();

  // Every round asks every watched call; two rounds over a second call
  // leave no room for a late question to the first.
  AskedCounter second;
  const auto other = watcher.Watch(second.Predicate(false), Context::Background().WithCancel());
  ASSERT_TRUE(second.WaitUntilAsked(2));
  EXPECT_EQ(first.asked(), asked_while_watched);
}

TEST(CancellationWatcherTest, ACallFoundCancelledIsAskedNoMore) {
  CancellationWatcher watcher({.poll_period = std::chrono::milliseconds(1)});
  AskedCounter cancelled;
  AskedCounter running;
  const Context ctx = Context::Background().WithCancel();
  const auto watch = watcher.Watch(cancelled.Predicate(true), ctx);
  const auto other = watcher.Watch(running.Predicate(false), Context::Background().WithCancel());
  ASSERT_TRUE(EndsSoon(ctx));
  // The call is marked as ended in the round that finds it cancelled, before its context is
  // cancelled, so the count is already final at 1.
  const int asked_until_found = cancelled.asked();
  // Two more rounds over the other call.
  ASSERT_TRUE(running.WaitUntilAsked(running.asked() + 2));
  EXPECT_EQ(cancelled.asked(), asked_until_found);
}

TEST(CancellationWatcherTest, LeavesRunningCallsAlone) {
  CancellationWatcher watcher({.poll_period = std::chrono::milliseconds(1)});
  AskedCounter running;
  const Context ctx = Context::Background().WithCancel();
  const auto watch = watcher.Watch(running.Predicate(false), ctx);
  // A round cancels its contexts before the next round asks, so by the third question any
  // cancellation from the first two would show.
  ASSERT_TRUE(running.WaitUntilAsked(3));
  EXPECT_FALSE(ctx.Done());
}

TEST(CancellationWatcherTest, OnceTheServerStopsItLooksOften) {
  // A poll period no test waits for: only the looks of a stop end the call.
  CancellationWatcher watcher({.poll_period = std::chrono::hours(1)});
  std::atomic<bool> cancelled = false;
  const Context ctx = Context::Background().WithCancel();
  const auto watch = watcher.Watch([&] { return cancelled.load(); }, ctx);

  // Ends the hour's wait if it has begun. A look that comes before the flag is set does no harm,
  // as another follows a millisecond later.
  watcher.Stopping();
  cancelled = true;
  ASSERT_TRUE(EndsSoon(ctx));
  EXPECT_TRUE(Is(*ctx.Err(), kCanceled));
}

TEST(CancellationWatcherTest, EndingACallKeepsAPassedDeadlineAsItsReason) {
  const Context expired = Context::Background().WithTimeout(std::chrono::nanoseconds(0));
  CancellationWatcher::EndCall(expired);
  EXPECT_TRUE(Is(*expired.Err(), kDeadlineExceeded));

  // With the deadline an hour away, EndCall finds no error yet and cancels.
  const Context running = Context::Background().WithTimeout(std::chrono::hours(1));
  CancellationWatcher::EndCall(running);
  EXPECT_TRUE(Is(*running.Err(), kCanceled));
}

}  // namespace
}  // namespace qavo
