// The order in which a RoundRobinQueue hands its items out.
#include "server/authorization/round_robin_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace qavo {
namespace {

// Runs `steps`, words apart: "+a1" queues the item "a1" under the key "a";
// "-" takes one item. Returns the items taken, "none" for an empty queue.
std::string TakenAfter(const std::string& steps) {
  RoundRobinQueue<std::string> queue;
  std::istringstream words(steps);
  std::string taken;
  for (std::string word; words >> word;) {
    if (word.starts_with('+')) {
      queue.Push(word.substr(1, 1), word.substr(1));
      continue;
    }
    const std::optional<std::string> item = queue.Pop();
    taken += (taken.empty() ? "" : " ") + item.value_or("none");
  }
  return taken;
}

TEST(RoundRobinQueueTest, HandsItemsOutInTurnsOverTheirKeysEachKeysOldestFirst) {
  struct Case {
    const char* name;
    const char* steps;
    const char* taken;
  };
  const Case cases[] = {
      {"empty", "-", "none"},
      {"one key", "+a1 +a2 +a3 - - - -", "a1 a2 a3 none"},
      {"keys in the order they first queued", "+a1 +a2 +a3 +b1 +c1 +c2 - - - - - -", "a1 b1 c1 a2 c2 a3"},
      {"a key with many items holds another back by one", "+a1 +a2 +a3 +a4 - +b1 - -", "a1 a2 b1"},
      {"a key taken empty joins again at the end", "+a1 +b1 +b2 - +a2 - - - -", "a1 b1 a2 b2 none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TakenAfter(c.steps), c.taken) << c.name;
  }
}

}  // namespace
}  // namespace qavo
