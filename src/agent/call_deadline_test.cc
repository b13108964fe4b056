/*
 * Checks the deadline arithmetic against the running clock, and that a call's context ends with
 * its caller's, by deadline or by cancel.
 */
#include "agent/call_deadline.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr nanoseconds kLimit = seconds(240);

// How far from now `deadline` is.
nanoseconds FromNow(Context::Clock::time_point deadline) { return deadline - Context::Clock::now(); }

TEST(CallDeadlineTest, IsTheLimitWithoutACloserCallerDeadline) {
  for (const Context& caller : {Context::Background(), Context::Background().WithTimeout(minutes(10))}) {
    const nanoseconds timeout = FromNow(CallDeadline(caller, kLimit));
    EXPECT_LE(timeout, kLimit);
    // FromNow reads the clock after CallDeadline did, so the remainder falls short of 240 s; five
    // seconds leave room for a slow run.
    EXPECT_GT(timeout, kLimit - seconds(5));
  }
}

TEST(CallDeadlineTest, EndsJustBeforeACloserCallerDeadline) {
  const Context caller = Context::Background().WithTimeout(seconds(10));
  // With 10 s against 240 s the result rests on the caller's deadline alone, so exact equality
  // holds.
  EXPECT_EQ(CallDeadline(caller, kLimit), *caller.Deadline() - nanoseconds(1));
  EXPECT_EQ(CallContext(caller, kLimit).Deadline(), *caller.Deadline() - nanoseconds(1));
}

TEST(CallDeadlineTest, HasPassedWhenTheCallerDeadlinePassed) {
  const Context caller = Context::Background().WithDeadline(Context::Clock::now() - seconds(1));
  // A past deadline is passed on, not clamped to now: about -1 s here.
  EXPECT_LT(FromNow(CallDeadline(caller, kLimit)), nanoseconds(0));
  EXPECT_TRUE(CallContext(caller, kLimit).Done());
}

TEST(CallDeadlineTest, CallContextEndsWithItsCaller) {
  const Context caller = Context::Background().WithCancel();
  const Context call = CallContext(caller, kLimit);
  ASSERT_FALSE(call.Done());
  caller.Cancel();
  ASSERT_TRUE(call.Err().has_value());
  EXPECT_TRUE(Is(*call.Err(), kCanceled));
}

}  // namespace
}  // namespace qavo
