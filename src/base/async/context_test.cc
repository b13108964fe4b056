/*
 * Checks how contexts end, inherit and carry values, and how Sleep responds to their end. The two
 * Expect helpers compare an ended context's message, kind, code and stop token, so a test only has
 * to build a chain, end some part of it and name the contexts that should be affected. Since a
 * passed deadline is noticed only when somebody looks, the order of the checks decides which scope
 * records its end first.
 */
#include "base/async/context.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace qavo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const ContextKey<std::string> kUserKey("user");
const ContextKey<int> kAttemptKey("attempt");

// Works for a context cancelled directly or through an ancestor, because the parent's reason is
// copied into the child's scope when the stop travels down.
void ExpectCanceled(const Context& ctx) {
  ASSERT_TRUE(ctx.Done());
  const std::optional<Error> err = ctx.Err();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "context canceled");
  EXPECT_TRUE(Is(*err, kCanceled));
  EXPECT_EQ(err->code(), 1);
  EXPECT_TRUE(ctx.StopToken().stop_requested());
}

void ExpectDeadlineExceeded(const Context& ctx) {
  // Err() has to run before the stop token is examined: with no timer behind a deadline, this call
  // is what notices that it passed and requests the stop.
  const std::optional<Error> err = ctx.Err();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "context deadline exceeded");
  EXPECT_TRUE(Is(*err, kDeadlineExceeded));
  EXPECT_FALSE(Is(*err, kCanceled));
  EXPECT_EQ(err->code(), 4);
  EXPECT_TRUE(ctx.StopToken().stop_requested());
}

TEST(ContextTest, BackgroundNeverEnds) {
  const Context background = Context::Background();
  background.Cancel();
  EXPECT_FALSE(background.Done());
  EXPECT_EQ(background.Err(), std::nullopt);
  EXPECT_EQ(background.Deadline(), std::nullopt);
  // The root scope is built without a stop state, which is also why Cancel() above has nothing to
  // act on.
  EXPECT_FALSE(background.StopToken().stop_possible());
  EXPECT_FALSE(Context::Background().Done());
}

TEST(ContextTest, CancelReachesEveryDescendantButNoAncestor) {
  const Context parent = Context::Background().WithCancel();
  const Context child = parent.WithCancel();
  const Context sibling = parent.WithCancel();
  // The context in the middle of this chain is a temporary: the end must
  // still travel through it.
  const Context grandchild = child.WithTimeout(seconds(60)).WithValue(kAttemptKey, 1);

  // Ends the unnamed timeout context first and the value context through it; the grandchild's
  // scope keeps that middle scope alive by its parent pointer.
  child.Cancel();
  ExpectCanceled(child);
  ExpectCanceled(grandchild);
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());

  parent.Cancel();
  ExpectCanceled(parent);
  ExpectCanceled(sibling);
}

TEST(ContextTest, ChildOfEndedContextStartsEnded) {
  const Context parent = Context::Background().WithCancel();
  parent.Cancel();
  // Registering a stop callback on a token already stopped runs it at once, so the child has taken
  // over the parent's reason before WithCancel returns.
  ExpectCanceled(parent.WithCancel());
  ExpectCanceled(parent.WithValue(kAttemptKey, 2));
}

TEST(ContextTest, ValueChildCancelsOnlyItself) {
  const Context parent = Context::Background().WithCancel();
  const Context with_value = parent.WithValue(kAttemptKey, 3);
  with_value.Cancel();
  ExpectCanceled(with_value);
  EXPECT_FALSE(parent.Done());
}

TEST(ContextTest, PassedDeadlineEndsTheContextAndItsChildren) {
  const Context parent = Context::Background().WithCancel();
  // A negative timeout puts the deadline 1 ms in the past, so the context counts as ended without
  // any sleeping in the test.
  const Context expired = parent.WithTimeout(-milliseconds(1));
  const Context child = expired.WithCancel();
  ExpectDeadlineExceeded(child);  // the inherited deadline counts
  ExpectDeadlineExceeded(expired);
  EXPECT_FALSE(parent.Done());

  // The first way a context ends is the one it keeps.
  expired.Cancel();
  // End() swaps the reason in only while it is still null, so the later kCanceled is dropped.
  ExpectDeadlineExceeded(expired);
}

TEST(ContextTest, CancelBeforeDeadlineKeepsCanceled) {
  const Context ctx = Context::Background().WithDeadline(Context::Clock::now() + milliseconds(1));
  // Cancel() does not look at the clock, so the reason is kCanceled even if the thread was held up
  // beyond the 1 ms deadline before getting here.
  ctx.Cancel();
  std::this_thread::sleep_until(Context::Clock::now() + milliseconds(5));
  // Err() reads the stored reason before it compares the deadline, so the time that has passed
  // since changes nothing.
  ExpectCanceled(ctx);
}

TEST(ContextTest, DeadlineIsTheEarliestOfTheChain) {
  const auto now = Context::Clock::now();
  const Context outer = Context::Background().WithDeadline(now + seconds(10));
  EXPECT_EQ(outer.Deadline(), now + seconds(10));
  // A child may shorten the inherited deadline but not extend it: the smaller of 10 s and 20 s
  // stays 10 s, while 5 s below replaces it.
  EXPECT_EQ(outer.WithDeadline(now + seconds(20)).Deadline(), now + seconds(10));
  EXPECT_EQ(outer.WithDeadline(now + seconds(5)).Deadline(), now + seconds(5));
  EXPECT_EQ(outer.WithCancel().WithValue(kAttemptKey, 1).Deadline(), now + seconds(10));
  EXPECT_FALSE(outer.Done());
  // A time-out too long for the clock saturates rather than wrapping round.
  const Context forever = Context::Background().WithTimeout(std::chrono::nanoseconds::max());
  // The deadline is held at the clock's maximum; an overflowed sum could land in the past and end
  // the context immediately.
  EXPECT_FALSE(forever.Done());
}

TEST(ContextTest, ValuesAreFoundThroughTheChain) {
  const Context root = Context::Background();
  EXPECT_EQ(root.Value(kUserKey), nullptr);

  const Context with_user = root.WithValue(kUserKey, std::string("alice"));
  const Context derived = with_user.WithTimeout(seconds(60)).WithValue(kAttemptKey, 1).WithCancel();
  ASSERT_NE(derived.Value(kUserKey), nullptr);
  EXPECT_EQ(*derived.Value(kUserKey), "alice");
  EXPECT_EQ(*derived.Value(kAttemptKey), 1);
  // Values are looked up from the innermost outwards, so a parent does not see what a child added.
  EXPECT_EQ(with_user.Value(kAttemptKey), nullptr);

  // The nearest value shadows the ones further out.
  const Context shadowed = derived.WithValue(kUserKey, std::string("bob"));
  EXPECT_EQ(*shadowed.Value(kUserKey), "bob");
  EXPECT_EQ(*derived.Value(kUserKey), "alice");
}

TEST(ContextTest, KeysAreComparedByIdentity) {
  static const ContextKey<int> kOther("attempt");
  const Context ctx = Context::Background().WithValue(kAttemptKey, 7);
  // The two keys share type and name but are different objects, and only the address is compared.
  EXPECT_EQ(ctx.Value(kOther), nullptr);
}

TEST(ContextTest, StopTokenCallbackRunsOnCancel) {
  const Context ctx = Context::Background().WithCancel();
  bool called = false;
  std::stop_callback callback(ctx.StopToken(), [&] { called = true; });
  EXPECT_FALSE(called);
  ctx.WithCancel().Cancel();
  EXPECT_FALSE(called);
  ctx.Cancel();
  // Stop callbacks run on the cancelling thread inside Cancel(), so a plain bool is enough and no
  // wait is needed.
  EXPECT_TRUE(called);
}

TEST(SleepTest, FullDurationReturnsTrue) {
  const auto start = Context::Clock::now();
  EXPECT_TRUE(Sleep(Context::Background(), milliseconds(20)));
  EXPECT_GE(Context::Clock::now() - start, milliseconds(20));
  EXPECT_TRUE(Sleep(Context::Background(), std::chrono::nanoseconds(0)));
}

TEST(SleepTest, CancelFromAnotherThreadWakesTheSleeper) {
  const Context ctx = Context::Background().WithCancel();
  const auto start = Context::Clock::now();
  // Declared after ctx, so the jthread is joined before the context it refers to is destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(milliseconds(20));
    ctx.Cancel();
  });
  EXPECT_FALSE(Sleep(ctx, seconds(60)));
  // The bound is loose enough for a busy machine yet far below the 60 s that a missed wake-up
  // would take.
  EXPECT_LT(Context::Clock::now() - start, seconds(2));
}

TEST(SleepTest, EndsAtTheDeadline) {
  const Context ctx = Context::Background().WithTimeout(milliseconds(20));
  const auto start = Context::Clock::now();
  // The derived context inherits the 20 ms deadline, and Sleep waits until the earlier of that and
  // its own 60 s.
  EXPECT_FALSE(Sleep(ctx.WithCancel(), seconds(60)));
  EXPECT_LT(Context::Clock::now() - start, seconds(2));
  // Sleep recorded the end on the derived context only; ctx notices its own passed deadline in
  // this check.
  ExpectDeadlineExceeded(ctx);
}

TEST(SleepTest, EndedContextReturnsAtOnce) {
  const Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  EXPECT_FALSE(Sleep(ctx, seconds(60)));
  // A pause with nothing to wait for still reports the context's end.
  EXPECT_FALSE(Sleep(ctx, std::chrono::nanoseconds(0)));
}

}  // namespace
}  // namespace qavo
