/*
 * Drives StartedMap and StartedAll with operations that end inside their start or later on another
 * thread. To end them late, a test stores the completions in a vector, and the last start hands
 * that vector to a thread that calls them in reverse. The calling thread is the one that runs
 * every start.
 */
#include "base/async/started_map.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/process/wait_until_testing.h"

namespace qavo {
namespace {

// Every operation is started before any ends: the last start ends them
// all, in reverse order, from another thread, and each outcome still lands
// at its item's position.
TEST(StartedMapTest, StartsEveryOperationAndKeepsOutcomesInItemOrder) {
  const std::vector<std::string> agents = {"a1", "bad", "a3"};
  std::vector<Completion<std::string>> pending;
  // Declared after pending so that it is destroyed, and joined, first: the thread may still be
  // stepping through pending when the last completion lets StartedMap return.
  std::jthread ender;
  const auto replies = StartedMap<std::string>(agents, [&](const std::string& agent, Completion<std::string> done) {
    // The argument is only a trigger; the outcome comes from the captured agent.
    pending.push_back([agent, done = std::move(done)](Result<std::string> ignored) {
      (void)ignored;
      if (agent == "bad") return done(Fail(Error("agent \"bad\" is down")));
      done("reply from " + agent);
    });
    // The thread starts after the last push_back, so pending needs no lock.
    if (pending.size() < agents.size()) return;
    ender = std::jthread([&pending] {
      for (auto it = pending.rbegin(); it != pending.rend(); ++it) (*it)(std::string());
    });
  });
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].value(), "reply from a1");
  ASSERT_FALSE(replies[1].has_value());
  EXPECT_EQ(replies[1].error().message(), "agent \"bad\" is down");
  EXPECT_EQ(replies[2].value(), "reply from a3");
}

TEST(StartedMapTest, NoItemsNoWait) {
  const auto replies = StartedMap<int>(std::vector<int>{}, [](int, Completion<int>) { FAIL(); });
  EXPECT_TRUE(replies.empty());
}

// The failure that comes first in time is the outcome, whatever its item's
// position, and it cancels the operations still under way, which end on
// that cancellation.
TEST(StartedAllTest, FirstFailureCancelsTheOthersAndIsTheOutcome) {
  // The item that waits comes first, so picking the failure by position would return its
  // cancellation error instead.
  const std::vector<std::string> agents = {"waits", "fails"};
  std::vector<std::jthread> waiters;
  const Result<std::vector<std::string>> replies = StartedAll<std::string>(
      Context::Background(), agents, [&](const Context& ctx, const std::string& agent, Completion<std::string> done) {
        if (agent == "fails") return done(Fail(Error("agent \"fails\" is down")));
        // Waits on its own thread because this start must return before the failing operation can
        // be started.
        waiters.emplace_back([ctx, done = std::move(done)] {
          EXPECT_TRUE(test::WaitUntil([&] { return ctx.Done(); }, std::chrono::seconds(30))) << "never cancelled";
          done(Fail(ctx.Err().value_or(Error("not cancelled"))));
        });
      });
  ASSERT_FALSE(replies.has_value());
  // The cancelled operation fails too, but FirstFailure keeps the error recorded before the
  // cancel.
  EXPECT_EQ(replies.error().message(), "agent \"fails\" is down");
}

TEST(StartedAllTest, EveryReplyInItemOrder) {
  const std::vector<int> items = {3, 1, 2};
  std::vector<Completion<int>> pending;
  std::jthread ender;
  const Result<std::vector<int>> replies =
      StartedAll<int>(Context::Background(), items, [&](const Context&, int item, Completion<int> done) {
        pending.push_back([item, done = std::move(done)](Result<int>) { done(item * 10); });
        if (pending.size() < items.size()) return;
        ender = std::jthread([&pending] {
          for (auto it = pending.rbegin(); it != pending.rend(); ++it) (*it)(0);
        });
      });
  ASSERT_TRUE(replies.has_value());
  // The operations end in the order 2, 1, 3, yet the replies follow the items.
  EXPECT_EQ(*replies, (std::vector<int>{30, 10, 20}));
}

TEST(StartedAllTest, OperationsWithoutReply) {
  const std::vector<int> items = {1, 2};
  int started = 0;
  const Result<void> done =
      StartedAll<void>(Context::Background(), items, [&](const Context&, int, Completion<void> ended) {
        ++started;
        // Ends before start returns; both operations were counted beforehand, so the first end
        // cannot finish the wait early.
        ended({});
      });
  EXPECT_TRUE(done.has_value());
  EXPECT_EQ(started, 2);
}

}  // namespace
}  // namespace qavo
