/*
 * Checks exact matching, the choice of the reported duplicate and that removal leaves its input
 * alone.
 */
#include "base/values/list_helpers.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

using Texts = std::vector<std::string>;

TEST(ListHelpersTest, Contains) {
  const Texts texts = {"a", "bc"};
  EXPECT_TRUE(Contains(texts, "bc"));
  // A prefix of an element is not a match.
  EXPECT_FALSE(Contains(texts, "b"));
  EXPECT_FALSE(Contains(Texts{}, ""));
  const std::vector<std::uint32_t> numbers = {3, 4294967295u};
  EXPECT_TRUE(Contains(numbers, 4294967295u));
  EXPECT_FALSE(Contains(numbers, 4u));
}

struct DuplicateCase {
  Texts list;
  std::optional<std::string> duplicate;
};

TEST(ListHelpersTest, ContainsDuplicateGivesTheFirstRepeat) {
  // The first two rows differ only in order: in a, b, b, a the second b comes before the second a,
  // while in a, b, a, b it is the other way round.
  const DuplicateCase cases[] = {
      {{"a", "b", "b", "a"}, "b"},
      {{"a", "b", "a", "b"}, "a"},
      {{"a", "b", "c"}, std::nullopt},
      {{}, std::nullopt},
      {{"", ""}, ""},
  };
  for (const DuplicateCase& c : cases) EXPECT_EQ(ContainsDuplicate(c.list), c.duplicate);
}

TEST(ListHelpersTest, RemoveMakesANewList) {
  const Texts texts = {"a", "b", "a"};
  EXPECT_EQ(Remove(texts, "a"), Texts{"b"});
  EXPECT_EQ(Remove(texts, "z"), texts);
  EXPECT_EQ(texts, (Texts{"a", "b", "a"}));
}

}  // namespace
}  // namespace qavo
