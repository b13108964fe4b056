#include "agent/caller_queue.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/call_queue.h"
#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

using namespace std::chrono_literals;

// The threads that ran the ends of one test's timers, in the order they ran.
class EndThreadsInOrder {
 public:
  void Record() {
    std::lock_guard lock(mu_);
    threads_.push_back(std::this_thread::get_id());
  }

  std::vector<std::thread::id> Get() const {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::thread::id> threads_;
};

// A chain of two timers, the second started by the first's end: the way an
// operation's call follows its version check.
// The queues below are declared after what their ends use, so that a
// failed test's shutdown runs the ends left while that is still there.
TEST(CallerQueueTest, TheWaitingThreadRunsTheEndsOfTheCallsItStartsAndOfThoseTheyStart) {
  EndThreadsInOrder ends;
  std::atomic<bool> rung = false;
  CallQueue calls(1);
  const Result<int> outcome = AwaitOnCaller<int>([&](Completion<int> done) {
    calls.StartTimer(Context::Background(), 1ms, [&, done](Result<void> first) {
      ends.Record();
      if (!first) return done(Fail(first.error()));
      calls.StartTimer(Context::Background(), 1ms, [&, done](Result<void> second) {
        ends.Record();
        if (!second) return done(Fail(second.error()));
        done(2);
      });
    });
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(*outcome, 2);
  EXPECT_EQ(ends.Get(), std::vector<std::thread::id>(2, std::this_thread::get_id()));

  // Once the wait is over, the thread's calls end on the call queue again.
  calls.StartTimer(Context::Background(), 0ms, [&](Result<void>) {
    ends.Record();
    rung = true;
  });
  ASSERT_TRUE(test::WaitUntil([&] { return rung.load(); }, 30s));
  EXPECT_NE(ends.Get().back(), std::this_thread::get_id());
}

// An operation may hand its outcome on before a call it started has ended;
// the wait still runs that call's end, and the queue goes only then.
TEST(CallerQueueTest, TheWaitReturnsOnceEveryCallItStartedHasEnded) {
  bool timer_ended = false;
  CallQueue calls(1);
  const Result<void> outcome = AwaitOnCaller<void>([&](Completion<void> done) {
    calls.StartTimer(Context::Background(), 20ms, [&](Result<void>) { timer_ended = true; });
    done({});
  });
  EXPECT_TRUE(outcome.has_value());
  EXPECT_TRUE(timer_ended);
}

TEST(CallerQueueTest, AnOutcomeFromAnotherThreadWakesTheWait) {
  std::jthread completer;
  auto waited = std::async(std::launch::async, [&] {
    return AwaitOnCaller<int>([&](Completion<int> done) {
      completer = std::jthread([done = std::move(done)] {
        std::this_thread::sleep_for(10ms);  // so that the waiting thread waits already
        done(7);
      });
    });
  });
  if (waited.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "the wait was not woken";
    // The waiting thread cannot be reached any more.
    std::_Exit(1);
  }
  const Result<int> outcome = waited.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, 7);
}

TEST(CallerQueueTest, CancellingTheContextEndsTheCallsOfAWait) {
  CallQueue calls(1);
  const Context ctx = Context::Background().WithCancel();
  std::atomic<bool> started = false;
  auto waited = std::async(std::launch::async, [&] {
    return AwaitOnCaller<void>([&](Completion<void> done) {
      calls.StartTimer(ctx, 1h, std::move(done));
      started = true;
    });
  });
  EXPECT_TRUE(test::WaitUntil([&] { return started.load(); }, 30s));
  ctx.Cancel();
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
  const Result<void> outcome = waited.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code(), grpc::CANCELLED);
}

// The call queue's shutdown ends the calls that waiting threads drive as it
// ends its own, and returns only once their ends have run, so that no end
// runs after the queue has gone.
TEST(CallerQueueTest, TheCallQueuesShutdownEndsTheWaitersCallsAndWaitsForTheirEnds) {
  auto calls = std::make_unique<CallQueue>(1);
  std::atomic<bool> started = false;
  std::atomic<bool> end_ran = false;
  auto waited = std::async(std::launch::async, [&] {
    return AwaitOnCaller<void>([&](Completion<void> done) {
      calls->StartTimer(Context::Background(), 1h, [&, done](Result<void> outcome) {
        // A slow end: the shutdown must not return before it is over.
        std::this_thread::sleep_for(50ms);
        end_ran = true;
        done(std::move(outcome));
      });
      started = true;
    });
  });
  EXPECT_TRUE(test::WaitUntil([&] { return started.load(); }, 30s));
  calls->Shutdown();
  EXPECT_TRUE(end_ran);
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
  const Result<void> outcome = waited.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code(), grpc::CANCELLED);

  // Started afterwards, in a wait as elsewhere, a call ends at once.
  const Result<void> late = AwaitOnCaller<void>(
      [&](Completion<void> done) { calls->StartTimer(Context::Background(), 1h, std::move(done)); });
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code(), grpc::CANCELLED);
}

}  // namespace
}  // namespace qavo
