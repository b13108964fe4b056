/*
 * Checks that ParallelMap runs its calls at the same time, keeps results in item order and lets
 * one failure stand beside the other calls' successes, and that an empty list gives an empty
 * result.
 */
#include "base/parallel_map.h"

#include <latch>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qavo {
namespace {

TEST(ParallelMapTest, KeepsEachOutcomeInItemOrder) {
  const std::vector<std::string> agents = {"a1", "bad", "a3", "a4"};
  // Every call waits for all the others, so this only finishes when they
  // really run at the same time.
  std::latch all_running(static_cast<std::ptrdiff_t>(agents.size()));
  // The lambda may capture the latch by reference because ParallelMap joins its threads before it
  // returns.
  const auto replies = ParallelMap(Context::Background(), agents,
                                   [&](const Context& ctx, const std::string& agent) -> Result<std::string> {
                                     // The latch opens at the fourth arrival, one per agent; calls
                                     // run one after another would block here forever.
                                     all_running.arrive_and_wait();
                                     if (agent == "bad") return Fail(Error("agent \"bad\" is down"));
                                     // A failure elsewhere cancels nothing.
                                     if (ctx.Done()) return Fail(Error("cancelled"));
                                     return "reply from " + agent;
                                   });
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0].value(), "reply from a1");
  ASSERT_FALSE(replies[1].has_value());
  EXPECT_EQ(replies[1].error().message(), "agent \"bad\" is down");
  EXPECT_EQ(replies[2].value(), "reply from a3");
  EXPECT_EQ(replies[3].value(), "reply from a4");
}

TEST(ParallelMapTest, NoItemsNoCalls) {
  // The function would return 1 if called, so an empty result shows that no outcome was made up
  // for a missing item.
  const auto replies = ParallelMap(Context::Background(), std::vector<int>{},
                                   [](const Context&, int) -> Result<int> { return 1; });
  EXPECT_TRUE(replies.empty());
}

}  // namespace
}  // namespace qavo
