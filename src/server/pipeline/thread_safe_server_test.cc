/*
 * Tests that ThreadSafeServer runs handlers one at a time and that waiting calls end with their
 * contexts. A fake server blocks inside its operations until released, so a test can first occupy
 * the lock with one call, then start others and observe them waiting. Its counters show how many
 * operations overlapped, and its list of allocations shows which calls reached a handler. Each
 * test waits for the first call to be running before it starts the rest, which makes the order of
 * events certain without fixed sleeps.
 */
#include "server/pipeline/thread_safe_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "qavouser.pb.h"
#include "rpc/partition_listing.h"
#include "testing/process/wait_until_testing.h"
#include "testing/server/unimplemented_services_testing.h"

namespace qavo {
namespace {

using std::chrono::seconds;
using test::WaitUntil;
// Bounds the waits for a state to be reached, so that a broken lock fails a test instead of
// hanging it.
constexpr std::chrono::minutes kServerTestLimit{1};

// ListPartitions and BeginAuthorization wait until released, and count how
// many run at once.
class HoldingServer final : public test::UnimplementedServices {
 public:
  Result<PartitionListing> ListPartitions(const Context&, const yorngrpc::ListPartitionsRequest& req) override {
    Run();
    // Recorded after the hold ends, so a call still blocked in Run is not yet in the list.
    handled_.push_back(req.allocation_id());
    return PartitionListing();
  }
  Result<PendingAuthorization> BeginAuthorization(const Context& ctx, bool) override {
    Run();
    return PendingAuthorization(ctx);
  }

  // Stays set for the rest of the test: operations that start after it pass through Run without
  // blocking.
  void Release() { released_ = true; }
  int running() const { return running_.load(); }
  int most_running() const { return most_running_.load(); }
  // The allocations of the ListPartitions calls handled, in order.
  std::vector<std::string> handled() const { return handled_; }

 private:
  // Counts the caller in, raises the maximum if needed, blocks until the release and counts the
  // caller out. With one operation already inside, a second gets `now` 2 against a maximum of 1
  // and stores 2.
  void Run() {
    const int now = ++running_;
    int most = most_running_.load();
    // A failed exchange reloads `most`, so the loop ends once this thread has stored its count or
    // another has stored one at least as high.
    while (now > most && !most_running_.compare_exchange_weak(most, now)) {
    }
    // Bounded, so that a test that fails before its release still ends.
    EXPECT_TRUE(WaitUntil([this] { return released_.load(); }, kServerTestLimit));
    --running_;
  }

  std::atomic<bool> released_ = false;
  std::atomic<int> running_ = 0;
  std::atomic<int> most_running_ = 0;
  std::vector<std::string> handled_;  // written only under the wrapper's lock
};

class ThreadSafeServerTest : public ::testing::Test {
 protected:
  std::future<Result<PartitionListing>> List(const std::string& allocation,
                                             const Context& ctx = Context::Background()) {
    // The allocation and the context are captured by value, because the task can outlive List's
    // parameters, the default context among them.
    return std::async(std::launch::async, [this, allocation, ctx] {
      yorngrpc::ListPartitionsRequest request;
      request.set_allocation_id(allocation);
      return server_.ListPartitions(ctx, request);
    });
  }

  // Owned by `server_`, which deletes it; this pointer only lets the tests look inside. It must be
  // declared before `server_`, whose initialiser reads it.
  HoldingServer* held_ = new HoldingServer;
  ThreadSafeServer server_{std::unique_ptr<ServiceObject>(held_)};
};

TEST_F(ThreadSafeServerTest, HandlersOfCallsAtOnceRunOneAfterTheOther) {
  auto first = List("al1");
  // Makes sure al1 holds the lock before the others ask for it; otherwise any of them could be the
  // first one handled.
  ASSERT_TRUE(WaitUntil([&] { return held_->running() == 1; }, kServerTestLimit));
  std::vector<std::future<Result<PartitionListing>>> later;
  for (int i = 2; i <= 6; ++i) later.push_back(List("al" + std::to_string(i)));

  held_->Release();
  EXPECT_TRUE(first.get());
  for (auto& call : later) EXPECT_TRUE(call.get());
  // Six calls ran and never two together. Only the first place in the list is checked, since the
  // five later threads may reach the lock in any order.
  EXPECT_EQ(held_->most_running(), 1);
  EXPECT_EQ(held_->handled().size(), 6u);
  EXPECT_EQ(held_->handled().front(), "al1");
}

TEST_F(ThreadSafeServerTest, AuthorisationWaitsForTheHandlerThatHoldsTheLock) {
  auto handler = List("al1");
  ASSERT_TRUE(WaitUntil([&] { return held_->running() == 1; }, kServerTestLimit));
  auto authorisation =
      std::async(std::launch::async, [this] { return server_.BeginAuthorization(Context::Background(), true); });
  // The authorisation must still be waiting after 50 ms. It would also count in `running` had it
  // got into the wrapped server, so the count staying at 1 shows that it is held outside.
  EXPECT_EQ(authorisation.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(held_->running(), 1);

  held_->Release();
  EXPECT_TRUE(handler.get());
  EXPECT_TRUE(authorisation.get());
  EXPECT_EQ(held_->most_running(), 1);
}

// The version query's authorisation reads its caller beside the handler
// that holds the lock.
TEST_F(ThreadSafeServerTest, AnAuthorisationBegunWithoutTheLockRunsBesideTheHandlerThatHoldsIt) {
  auto handler = List("al1");
  ASSERT_TRUE(WaitUntil([&] { return held_->running() == 1; }, kServerTestLimit));
  auto authorisation = std::async(
      std::launch::async, [this] { return server_.BeginAuthorizationWithoutLock(Context::Background(), false); });
  // Reaches 2 only if the authorisation gets into the wrapped server while the handler is still
  // blocked there, as nothing has been released yet.
  EXPECT_TRUE(WaitUntil([&] { return held_->running() == 2; }, kServerTestLimit));

  held_->Release();
  EXPECT_TRUE(handler.get());
  EXPECT_TRUE(authorisation.get());
  EXPECT_EQ(held_->most_running(), 2);
}

TEST_F(ThreadSafeServerTest, ACallThatWaitsForTheLockEndsWithItsContext) {
  auto holder = List("al1");
  ASSERT_TRUE(WaitUntil([&] { return held_->running() == 1; }, kServerTestLimit));
  const Context cancelled = Context::Background().WithCancel();
  auto waiting = List("al2", cancelled);
  auto authorisation = std::async(std::launch::async, [&] { return server_.BeginAuthorization(cancelled, false); });

  // Ends both calls at once, since List's copy of the context shares its cancellation. The test
  // needn't wait for them to reach the lock: the error expected is the same whether they are
  // cancelled before the wait or during it.
  cancelled.Cancel();
  ASSERT_EQ(waiting.wait_for(seconds(30)), std::future_status::ready);
  const auto listed = waiting.get();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "context canceled");
  const auto authorised = authorisation.get();
  ASSERT_FALSE(authorised);
  EXPECT_EQ(authorised.error().message(), "context canceled");

  // al1 still holds the lock, so the 10 ms timeout is the only way this wait can end.
  const auto timed_out = List("al3", Context::Background().WithTimeout(std::chrono::milliseconds(10))).get();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), "context deadline exceeded");

  held_->Release();
  EXPECT_TRUE(holder.get());
  // Only the call that held the lock reached its handler.
  EXPECT_EQ(held_->handled(), std::vector<std::string>{"al1"});
}

TEST_F(ThreadSafeServerTest, ATurnRunsOnTheCallingThreadWhenTheLockIsFreeAndOnTheHandlerThreadAfterAWait) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id at_once;
  bool after_at_once = false;
  // Plain variables are enough to carry the results, because both callbacks run on this thread
  // before InTurn returns.
  server_.InTurn(
      Context::Background(), [&] { at_once = std::this_thread::get_id(); },
      [&](std::optional<Error> refused) { after_at_once = !refused; });
  // Run and ended before InTurn returned.
  EXPECT_EQ(at_once, caller);
  EXPECT_TRUE(after_at_once);

  auto holder = List("al1");
  ASSERT_TRUE(WaitUntil([&] { return held_->running() == 1; }, kServerTestLimit));
  // These callbacks run on another thread, so promises carry the results across and let the test
  // wait for them.
  std::promise<std::thread::id> waited;
  std::promise<bool> after_waited;
  server_.InTurn(
      Context::Background(), [&] { waited.set_value(std::this_thread::get_id()); },
      [&](std::optional<Error> refused) { after_waited.set_value(!refused); });
  held_->Release();
  auto waited_on = waited.get_future();
  ASSERT_EQ(waited_on.wait_for(seconds(30)), std::future_status::ready);
  EXPECT_NE(waited_on.get(), caller);
  EXPECT_TRUE(after_waited.get_future().get());
  EXPECT_TRUE(holder.get());
}

// A turn of a call that InTurn was given, and how it went.
struct TurnOfCall {
  // Each call has a context of its own to cancel, as a turn that is given up reports back only
  // when its context ends.
  Context ctx = Context::Background().WithCancel();
  std::atomic<bool> worked = false;
  std::promise<std::optional<Error>> after;
};

TEST_F(ThreadSafeServerTest, OnceTheTurnsStopNoTurnStartsAndEachCallEndsWithItsContext) {
  auto holder = List("al1");
  ASSERT_TRUE(WaitUntil([&] { return held_->running() == 1; }, kServerTestLimit));
  const auto turn = [this](TurnOfCall& call) {
    server_.InTurn(
        call.ctx, [&call] { call.worked = true; },
        [&call](std::optional<Error> ended) { call.after.set_value(ended); });
  };
  constexpr int kWaiting = 3;
  // Held by pointer because InTurn's callbacks keep references to the calls, which must stay in
  // place when the vector grows for the later call.
  std::vector<std::unique_ptr<TurnOfCall>> calls;
  for (int i = 0; i < kWaiting; ++i) {
    calls.push_back(std::make_unique<TurnOfCall>());
    turn(*calls.back());
  }
  // All three must be queued before the stop, so that their turns are refused when the lock is
  // granted and not already on entry to InTurn.
  ASSERT_TRUE(WaitUntil([&] { return server_.waiting_calls() == kWaiting; }, kServerTestLimit));

  server_.StopTurns();
  held_->Release();
  // The turn under way runs to its end; the waiters' turns come and are
  // given up, leaving the lock free.
  EXPECT_TRUE(holder.get());
  ASSERT_TRUE(WaitUntil([&] { return server_.waiting_calls() == 0; }, kServerTestLimit));
  // A direct operation doesn't look at the stop flag, so this call succeeds as long as the
  // given-up turns have released the lock.
  EXPECT_TRUE(List("al2").get());
  // A call that asks now, with the lock free, goes no further either.
  calls.push_back(std::make_unique<TurnOfCall>());
  // Refused on entry to InTurn, unlike the three waiters, which are refused in RunTurn.
  turn(*calls.back());

  std::vector<std::future<std::optional<Error>>> ends;
  for (auto& call : calls) ends.push_back(call->after.get_future());
  // No call may have been told of its end yet: the contexts are still live, and the stop alone
  // must not complete them.
  for (auto& end : ends) EXPECT_EQ(end.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  for (auto& call : calls) call->ctx.Cancel();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(ends[i].wait_for(seconds(30)), std::future_status::ready) << i;
    const std::optional<Error> ended = ends[i].get();
    ASSERT_TRUE(ended.has_value()) << i;
    EXPECT_EQ(ended->message(), "context canceled");
    EXPECT_FALSE(calls[i]->worked) << i;
  }
  // Both entries come from List; none of the four turns did its work.
  EXPECT_EQ(held_->handled(), (std::vector<std::string>{"al1", "al2"}));
}

}  // namespace
}  // namespace qavo
