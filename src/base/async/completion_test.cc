/*
 * Checks that Await returns the outcome both when the callback runs inside the start function and
 * when another thread calls it.
 */
#include "base/async/completion.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace qavo {
namespace {

TEST(AwaitTest, ReturnsTheOutcomeWhetherItComesBeforeOrDuringTheWait) {
  EXPECT_EQ(Await<int>([](Completion<int> done) { done(7); }), 7);

  std::thread later;
  std::latch started(1);
  const Result<int> failed = Await<int>([&](Completion<int> done) {
    later = std::thread([&started, done = std::move(done)] {
      started.wait();
      done(Fail(Error("failed later")));
    });
    // Counted down last, so the callback cannot run before `later` holds its thread.
    started.count_down();
  });
  later.join();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "failed later");
}

}  // namespace
}  // namespace qavo
