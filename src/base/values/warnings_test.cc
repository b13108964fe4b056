/*
 * Checks that warnings keep their order and that emptiness depends on the count.
 */
#include "base/values/warnings.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

TEST(WarningsTest, KeepsOrderAndTellsEmptiness) {
  EXPECT_TRUE(Warnings().Empty());
  EXPECT_FALSE(Warnings().NotEmpty());
  EXPECT_TRUE(Warnings::New({}).Empty());

  Warnings warnings = Warnings::New({"first", "second"});
  // A warning with an empty text still takes a place in the list, so the count becomes 3.
  warnings.Append(Warning());
  EXPECT_TRUE(warnings.NotEmpty());
  ASSERT_EQ(warnings.list().size(), 3u);
  EXPECT_EQ(warnings.list()[0].String(), "first");
  EXPECT_EQ(warnings.list()[1].String(), "second");
  EXPECT_EQ(warnings.list()[2].String(), "");
}

}  // namespace
}  // namespace qavo
