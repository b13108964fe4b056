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
  const std::stop_callback on_stop(ctx.StopToken(), [&] {
    const std::lock_guard lock(mutex);
    ended.notify_all();
  });
  std::unique_lock lock(mutex);
  return ended.wait_for(lock, seconds(30), [&] { return ctx.Done(); });
}

TEST(CancellationWatcherTest, CancelsTheContextOfACallFoundCancelled) {
  CancellationWatcher watcher(std::chrono::milliseconds(1));
  std::atomic<bool> cancelled = false;
  const Context ctx = Context::Background().WithCancel();
  const auto watch = watcher.Watch([&] { return cancelled.load(); }, ctx);

  EXPECT_FALSE(ctx.Done());
  cancelled = true;
  ASSERT_TRUE(EndsSoon(ctx));
  EXPECT_TRUE(Is(*ctx.Err(), kCanceled));
}

TEST(CancellationWatcherTest, EndingTheWatchCancelsTheContextAndStopsTheAsking) {
  CancellationWatcher watcher(std::chrono::milliseconds(1));
  AskedCounter first;
  const Context ctx = Context::Background().WithCancel();
  {
    const auto watch = watcher.Watch(first.Predicate(false), ctx);
    ASSERT_TRUE(first.WaitUntilAsked(1));
  }
  EXPECT_TRUE(ctx.Done());
  const int asked_while_watched = first.asked();

  // Every round asks every watched call; two rounds over a second call
  // leave no room for a late question to the first.
  AskedCounter second;
  const auto other = watcher.Watch(second.Predicate(false), Context::Background().WithCancel());
  ASSERT_TRUE(second.WaitUntilAsked(2));
  EXPECT_EQ(first.asked(), asked_while_watched);
}

TEST(CancellationWatcherTest, LeavesRunningCallsAlone) {
  CancellationWatcher watcher(std::chrono::milliseconds(1));
  AskedCounter running;
  const Context ctx = Context::Background().WithCancel();
  const auto watch = watcher.Watch(running.Predicate(false), ctx);
  ASSERT_TRUE(running.WaitUntilAsked(3));
  EXPECT_FALSE(ctx.Done());
}

TEST(CancellationWatcherTest, CancelAllEndsEveryCallAtOnceAndEveryLaterOne) {
  // A poll period no test waits for: only CancelAll can end the calls.
  CancellationWatcher watcher(std::chrono::hours(1));
  const Context running = Context::Background().WithCancel();
  const auto watch = watcher.Watch([] { return false; }, running);

  watcher.CancelAll();
  EXPECT_TRUE(running.Done());
  const Context later = Context::Background().WithCancel();
  const auto later_watch = watcher.Watch([] { return false; }, later);
  EXPECT_TRUE(later.Done());
  EXPECT_TRUE(Is(*later.Err(), kCanceled));
}

}  // namespace
}  // namespace qavo
