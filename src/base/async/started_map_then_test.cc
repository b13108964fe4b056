/*
 * Drives StartedMapThen and StartedAllThen with operations that don't finish by themselves. Each
 * start function stores its completion, and in one test its context, in vectors, and the test then
 * calls the completions in an order of its choosing. The final outcome lands in an optional that
 * stays empty until the last completion has run, which tells "not yet" apart from a failed or
 * empty outcome. The checks read it right after the last held call, so they need it delivered
 * inside that call.
 */
#include "base/async/started_map_then.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qavo {
namespace {

// Operations whose completions a test holds and then ends in an order of
// its choosing.
template <typename Out>
struct HeldOperations {
  std::vector<Context> contexts;
  std::vector<Completion<Out>> completions;
};

// Every operation starts before any ends; the completion runs once, after
// the last operation has ended (here on another thread, in reverse order),
// with each outcome at its item's position.
TEST(StartedMapThenTest, CompletesOnceAfterTheLastWithOutcomesInItemOrder) {
  HeldOperations<std::string> held;
  std::optional<std::vector<Result<std::string>>> outcomes;
  int completions = 0;
  StartedMapThen<std::string>(
      std::vector<std::string>{"a1", "bad", "a3"},
      [&](const std::string&, Completion<std::string> done) { held.completions.push_back(std::move(done)); },
      OutcomesCompletion<std::string>([&](std::vector<Result<std::string>> all) {
        ++completions;
        outcomes = std::move(all);
      }));
  // Every operation has started by the time the call returns; a fatal assert, because the lines
  // below index the vector.
  ASSERT_EQ(held.completions.size(), 3u);
  held.completions[2]("reply from a3");
  // A failed item doesn't end the map: its error becomes the outcome at index 1, and item 0 is
  // still waited for.
  held.completions[1](Fail(Error("agent \"bad\" is down")));
  EXPECT_FALSE(outcomes.has_value());
  // The temporary thread is joined within this statement, so the plain counter and optional it
  // writes can be read below without a lock.
  std::jthread([&] { held.completions[0]("reply from a1"); }).join();

  EXPECT_EQ(completions, 1);
  ASSERT_TRUE(outcomes.has_value());
  ASSERT_EQ(outcomes->size(), 3u);
  EXPECT_EQ((*outcomes)[0].value(), "reply from a1");
  EXPECT_EQ((*outcomes)[1].error().message(), "agent \"bad\" is down");
  EXPECT_EQ((*outcomes)[2].value(), "reply from a3");
}

TEST(StartedMapThenTest, NoItemsCompletesAtOnce) {
  std::optional<std::vector<Result<int>>> outcomes;
  StartedMapThen<int>(
      std::vector<int>{}, [](int, Completion<int>) { FAIL(); },
      OutcomesCompletion<int>([&](std::vector<Result<int>> all) { outcomes = std::move(all); }));
  // No completion was ever handed out, so the outcome must have been delivered inside the
  // StartedMapThen call itself.
  ASSERT_TRUE(outcomes.has_value());
  EXPECT_TRUE(outcomes->empty());
}

// The first failure in time is the outcome, whatever its position; it
// cancels the operations still under way, and the completion still waits
// for them to end.
TEST(StartedAllThenTest, FirstFailureCancelsTheOthersAndIsTheOutcome) {
  HeldOperations<std::string> held;
  std::optional<Result<std::vector<std::string>>> outcome;
  StartedAllThen<std::string>(
      Context::Background(), std::vector<std::string>{"waits", "fails", "answers"},
      [&](const Context& ctx, const std::string&, Completion<std::string> done) {
        // Keeps a copy of the context, so that the test can see the cancellation from outside the
        // operation.
        held.contexts.push_back(ctx);
        held.completions.push_back(std::move(done));
      },
      Completion<std::vector<std::string>>(
          [&](Result<std::vector<std::string>> replies) { outcome = std::move(replies); }));
  ASSERT_EQ(held.completions.size(), 3u);
  EXPECT_FALSE(held.contexts[0].Done());
  held.completions[2]("reply");
  held.completions[1](Fail(Error("agent \"fails\" is down")));
  EXPECT_TRUE(held.contexts[0].Done());
  EXPECT_FALSE(outcome.has_value());
  // Item 0 now fails too, with its context's error. Were the failure picked by position, index 0
  // would beat index 1 and the message checked below would differ.
  held.completions[0](Fail(*held.contexts[0].Err()));

  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().message(), "agent \"fails\" is down");
}

TEST(StartedAllThenTest, EveryReplyInItemOrder) {
  HeldOperations<int> held;
  std::optional<Result<std::vector<int>>> outcome;
  StartedAllThen<int>(
      Context::Background(), std::vector<int>{1, 2, 3},
      [&](const Context&, int, Completion<int> done) { held.completions.push_back(std::move(done)); },
      Completion<std::vector<int>>([&](Result<std::vector<int>> replies) { outcome = std::move(replies); }));
  // Replies arrive as 30, 20, 10, so results stored in order of arrival would not match. The index
  // is signed so that the loop can step below zero and stop.
  for (int i = 2; i >= 0; --i) held.completions[static_cast<std::size_t>(i)](10 * (i + 1));
  ASSERT_TRUE(outcome.has_value());
  // The streamed error is evaluated only when the assertion fails, which is the only case in which
  // there is an error to read.
  ASSERT_TRUE(*outcome) << outcome->error().message();
  EXPECT_EQ(**outcome, (std::vector<int>{10, 20, 30}));
}

TEST(StartedAllThenTest, OperationsWithoutAReplyEndWithSuccessOrTheirFirstFailure) {
  for (const bool one_fails : {false, true}) {
    SCOPED_TRACE(one_fails ? "one fails" : "all succeed");
    HeldOperations<void> held;
    std::optional<Result<void>> outcome;
    StartedAllThen<void>(
        Context::Background(), std::vector<int>{1, 2},
        [&](const Context&, int, Completion<void> done) { held.completions.push_back(std::move(done)); },
        Completion<void>([&](Result<void> ended) { outcome = std::move(ended); }));
    ASSERT_EQ(held.completions.size(), 2u);
    // Both branches are spelled as Result<void> because Fail returns a std::unexpected, a
    // different type.
    held.completions[1](one_fails ? Result<void>(Fail(Error("agent 2 is down"))) : Result<void>());
    EXPECT_FALSE(outcome.has_value());
    // Item 0 succeeds in both rounds, so in the failing round the outcome has to be the earlier
    // failure of the other operation.
    held.completions[0]({});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->has_value() ? "" : outcome->error().message(), one_fails ? "agent 2 is down" : "");
  }
}

}  // namespace
}  // namespace qavo
