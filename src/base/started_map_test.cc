#include "base/started_map.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qavo {
namespace {

// Every operation is started before any ends: the last start ends them
// all, in reverse order, from another thread, and each outcome still lands
// at its item's position.
TEST(StartedMapTest, StartsEveryOperationAndKeepsOutcomesInItemOrder) {
  const std::vector<std::string> agents = {"a1", "bad", "a3"};
  std::vector<Completion<std::string>> pending;
  std::jthread ender;
  const auto replies = StartedMap<std::string>(agents, [&](const std::string& agent, Completion<std::string> done) {
    pending.push_back([agent, done = std::move(done)](Result<std::string> ignored) {
      (void)ignored;
      if (agent == "bad") return done(Fail(Error("agent \"bad\" is down")));
      done("reply from " + agent);
    });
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

}  // namespace
}  // namespace qavo
