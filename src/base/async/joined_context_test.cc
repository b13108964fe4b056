#include "base/async/joined_context.h"

#include <chrono>
#include <optional>
#include <stop_token>

#include <gtest/gtest.h>

namespace qavo {
namespace {

using std::chrono::hours;

const ContextKey<int> kCallKey("call");

// The joined context is the first one's child: its deadline and values,
// its end with the first's own reason; the second only cancels it, and
// cancelling the joined context ends neither.
TEST(JoinedContextTest, EndsWithEitherContextAsTheFirstsChild) {
  const Context call = Context::Background().WithTimeout(hours(1)).WithValue(kCallKey, 7);
  const Context stop = Context::Background().WithCancel();
  {
    const JoinedContext joined(call, stop);
    EXPECT_EQ(joined.get().Deadline(), call.Deadline());
    ASSERT_NE(joined.get().Value(kCallKey), nullptr);
    EXPECT_EQ(*joined.get().Value(kCallKey), 7);
    joined.get().Cancel();
    EXPECT_FALSE(call.Done());
    EXPECT_FALSE(stop.Done());
  }
  const JoinedContext by_stop(call, stop);
  stop.Cancel();
  EXPECT_TRUE(Is(*by_stop.get().Err(), kCanceled));
  EXPECT_FALSE(call.Done());

  const Context ended = Context::Background().WithCancel();
  ended.Cancel();
  const JoinedContext after_the_end(call, ended);
  EXPECT_TRUE(by_stop.get().Done());
  EXPECT_TRUE(after_the_end.get().Done());
}

// Work derived from the joined context (an agent call under a deadline of
// its own) ends after the joined context has recorded its end: whoever sees
// the work end, even in the stop callback that ends it, finds the joined
// context ended too, where work derived from the second context alone
// could end while the joined context still looked alive.
TEST(JoinedContextTest, AChildSeesTheJoinEndedWhenItsOwnEndIsSeen) {
  const Context call = Context::Background().WithCancel();
  const Context stop = Context::Background().WithCancel();
  const JoinedContext joined(call, stop);
  const Context query = joined.get().WithTimeout(hours(1));
  std::optional<bool> join_ended_when_query_ended;
  std::stop_callback query_ended(query.StopToken(), [&] { join_ended_when_query_ended = joined.get().Done(); });

  stop.Cancel();
  ASSERT_TRUE(join_ended_when_query_ended.has_value());
  EXPECT_TRUE(*join_ended_when_query_ended);
  EXPECT_TRUE(Is(*query.Err(), kCanceled));
}

}  // namespace
}  // namespace qavo
