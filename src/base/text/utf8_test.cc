/*
 * Checks IsValidUtf8 on texts that decode throughout, the empty one included, and on texts with a
 * single kind of bad sequence.
 */
#include "base/text/utf8.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

TEST(Utf8Test, IsValidOnlyWhenEveryCharacterDecodes) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  const Case kCases[] = {
      {"", true},
      {"d0-m0", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"ab\xc3", false},            // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"ok\x80ok", false},          // a continuation byte alone
  };
  // PrintToString shows the invalid bytes as escapes, which keeps a failure message readable.
  for (const Case& c : kCases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
}

}  // namespace
}  // namespace qavo
