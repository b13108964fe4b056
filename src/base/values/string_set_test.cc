/*
 * Checks uniqueness, chained adding, removal and the order of the sorted copy.
 */
#include "base/values/string_set.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace qavo {
namespace {

using Texts = std::vector<std::string>;

TEST(StringSetTest, MembersAreUnique) {
  StringSet set = StringSet::FromVector({"b", "a", "b"});
  EXPECT_EQ(set.size(), 2u);
  // Mixes text types in one call; "a" is already a member and adds nothing.
  set.Add("c", std::string("a"), std::string_view("d")).Add("e");
  EXPECT_EQ(set.ToSortedVector(), (Texts{"a", "b", "c", "d", "e"}));

  set.Remove("b");
  set.Remove("not a member");
  EXPECT_FALSE(set.Contains("b"));
  EXPECT_TRUE(set.Contains("a"));
  EXPECT_FALSE(set.Contains("A"));

  // Sorted before the comparison, because ToVector promises no order.
  Texts unordered = set.ToVector();
  std::ranges::sort(unordered);
  EXPECT_EQ(unordered, (Texts{"a", "c", "d", "e"}));
}

TEST(StringSetTest, SortedVectorInByteOrder) {
  // Upper-case B is byte 66 and lower-case a is byte 97, so B comes first.
  EXPECT_EQ(StringSet().Add("b", "a", "B").ToSortedVector(), (Texts{"B", "a", "b"}));
  EXPECT_TRUE(StringSet().ToSortedVector().empty());
}

}  // namespace
}  // namespace qavo
