#include "agent/call_queue.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/error/status_error.h"
#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

using namespace std::chrono_literals;

// The outcome of one timer, once it has rung.
class TimerOutcome {
 public:
  Completion<void> Receiver() {
    return [this](Result<void> outcome) {
      std::lock_guard lock(mu_);
      outcome_.emplace(std::move(outcome));
    };
  }

  bool Rung() const {
    std::lock_guard lock(mu_);
    return outcome_.has_value();
  }

  // The outcome; the timer must have rung.
  Result<void> Get() const {
    std::lock_guard lock(mu_);
    return *outcome_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<Result<void>> outcome_;
};

TEST(CallQueueTimerTest, RingsOnceItsDelayHasPassed) {
  CallQueue calls(1);
  TimerOutcome rung;
  const auto start = std::chrono::steady_clock::now();
  calls.StartTimer(Context::Background(), 20ms, rung.Receiver());
  ASSERT_TRUE(test::WaitUntil([&] { return rung.Rung(); }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_TRUE(rung.Get().has_value());
}

TEST(CallQueueTimerTest, TheContextsEndEndsItAtOnceWithTheContextsError) {
  struct Case {
    std::string name;
    // Makes the timer's context and ends it, before or after the start.
    std::function<Context()> context;
    std::function<void(const Context&)> end_after_start;
    int code;
  };
  const Case kCases[] = {
      {"cancelled while it waits", [] { return Context::Background().WithCancel(); },
       [](const Context& ctx) { ctx.Cancel(); }, grpc::CANCELLED},
      {"cancelled before it starts",
       [] {
         const Context ctx = Context::Background().WithCancel();
         ctx.Cancel();
         return ctx;
       },
       [](const Context&) {}, grpc::CANCELLED},
      {"a deadline before the delay", [] { return Context::Background().WithTimeout(10ms); }, [](const Context&) {},
       grpc::DEADLINE_EXCEEDED},
  };
  CallQueue calls(1);
  for (const Case& c : kCases) {
    TimerOutcome rung;
    const Context ctx = c.context();
    calls.StartTimer(ctx, 1h, rung.Receiver());
    c.end_after_start(ctx);
    ASSERT_TRUE(test::WaitUntil([&] { return rung.Rung(); }, 30s)) << c.name;
    ASSERT_FALSE(rung.Get().has_value()) << c.name;
    EXPECT_EQ(rung.Get().error().code(), c.code) << c.name;
  }
}

TEST(CallQueueTimerTest, TheShutdownEndsPendingTimersWithCancelledAndLaterOnesAtOnce) {
  auto calls = std::make_unique<CallQueue>(1);
  TimerOutcome pending;
  calls->StartTimer(Context::Background(), 1h, pending.Receiver());
  calls->Shutdown();
  ASSERT_TRUE(pending.Rung());
  EXPECT_EQ(pending.Get().error().code(), grpc::CANCELLED);
  EXPECT_EQ(StatusErrorText(pending.Get().error()),
            "rpc error: code = Canceled desc = the agent calls are shutting down");

  TimerOutcome late;
  calls->StartTimer(Context::Background(), 1h, late.Receiver());
  ASSERT_TRUE(late.Rung());
  EXPECT_EQ(late.Get().error().code(), grpc::CANCELLED);
}

TEST(CallQueueTimerTest, ThousandsOfTimersShareOneThread) {
  CallQueue calls(1);
  constexpr int kTimers = 5000;
  std::atomic<int> rung = 0;
  for (int i = 0; i < kTimers; ++i) {
    calls.StartTimer(Context::Background(), 50ms, [&rung](Result<void> outcome) {
      if (outcome) rung.fetch_add(1);
    });
  }
  EXPECT_TRUE(test::WaitUntil([&] { return rung.load() == kTimers; }, 30s)) << rung.load();
}

// Timers that ring at once, started from the queue's own threads as
// chained pauses are: each rings once, however soon another thread picks
// its alarm up (every thread polls from the second timer in flight on:
// the chains start from an end).
TEST(CallQueueTimerTest, TimersWithoutDelayStartedOnTheQueueRingOnce) {
  CallQueue calls(4, /*calls_per_thread=*/1);
  constexpr int kChains = 8;
  constexpr int kLinks = 200;
  std::atomic<int> rung = 0;
  std::function<void(int)> chain = [&](int left) {
    calls.StartTimer(Context::Background(), 0ns, [&chain, &rung, left](Result<void> outcome) {
      if (!outcome) return;
      rung.fetch_add(1);
      if (left > 1) chain(left - 1);
    });
  };
  calls.StartTimer(Context::Background(), 0ns, [&](Result<void>) {
    for (int i = 0; i < kChains; ++i) chain(kLinks);
  });
  EXPECT_TRUE(test::WaitUntil([&] { return rung.load() == kChains * kLinks; }, 30s)) << rung.load();
}

// The threads that ran ends, and a wait for a second one.
class EndThreads {
 public:
  void Note() {
    {
      const std::lock_guard lock(mu_);
      ids_.insert(std::this_thread::get_id());
    }
    noted_.notify_all();
  }

  bool WaitForSecond(std::chrono::seconds bound) {
    std::unique_lock lock(mu_);
    return noted_.wait_for(lock, bound, [this] { return ids_.size() > 1; });
  }

  std::size_t Count() {
    const std::lock_guard lock(mu_);
    return ids_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable noted_;
  std::set<std::thread::id> ids_;
};

// Starts `timers` timers from an end of the queue, each noting its thread
// and then calling `then`; returns once all have rung.
void StartFromAnEnd(CallQueue& calls, int timers, EndThreads& threads, const std::function<void()>& then) {
  std::atomic<int> rung = 0;
  calls.StartTimer(Context::Background(), 0ns, [&](Result<void>) {
    for (int i = 0; i < timers; ++i) {
      calls.StartTimer(Context::Background(), 20ms, [&](Result<void>) {
        threads.Note();
        then();
        rung.fetch_add(1);
      });
    }
  });
  if (!test::WaitUntil([&] { return rung.load() == timers; }, 30s)) {
    // The ends left run now, while what they count is still here.
    calls.Shutdown();
    FAIL() << rung.load() << " of " << timers << " timers rang";
  }
}

// The queues below are declared after what their ends use, so that a
// failed test's shutdown runs the ends left while that is still there.
TEST(CallQueueThreadsTest, AQuietQueueRunsEveryEndOnOneThread) {
  EndThreads threads;
  CallQueue calls(4, /*calls_per_thread=*/100);
  StartFromAnEnd(calls, 50, threads, [] {});
  EXPECT_EQ(threads.Count(), 1u);
}

// The first end to run holds its thread until another thread has run one:
// only a helper that joined can.
TEST(CallQueueThreadsTest, MoreThreadsRunEndsOnceTheEndsStartedMoreCallsThanAShare) {
  EndThreads threads;
  std::atomic<bool> first = true;
  std::atomic<bool> helped = false;
  CallQueue calls(2, /*calls_per_thread=*/4);
  StartFromAnEnd(calls, 20, threads, [&] {
    if (first.exchange(false)) helped = threads.WaitForSecond(10s);
  });
  EXPECT_TRUE(helped);
}

// A caller's calls leave the queue only their ends, and the first call
// such an end starts takes its place (the operation after its version
// check): however many are in flight, no helper joins. The first end to
// run holds its thread a while, so that a helper would show.
TEST(CallQueueThreadsTest, AnEndsFirstCallCountsOnlyIfTheEndsOwnCallDid) {
  constexpr int kOperations = 20;
  EndThreads threads;
  std::atomic<bool> first = true;
  std::atomic<bool> helped = false;
  std::atomic<int> rung = 0;
  CallQueue calls(2, /*calls_per_thread=*/4);
  for (int i = 0; i < kOperations; ++i) {
    calls.StartTimer(Context::Background(), 0ns, [&](Result<void>) {
      calls.StartTimer(Context::Background(), 20ms, [&](Result<void>) {
        threads.Note();
        if (first.exchange(false)) helped = threads.WaitForSecond(1s);
        rung.fetch_add(1);
      });
    });
  }
  ASSERT_TRUE(test::WaitUntil([&] { return rung.load() == kOperations; }, 30s)) << rung.load();
  EXPECT_FALSE(helped);
  EXPECT_EQ(threads.Count(), 1u);
}

}  // namespace
}  // namespace qavo
