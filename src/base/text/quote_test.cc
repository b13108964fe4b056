#include "base/text/quote.h"

#include <gtest/gtest.h>

namespace qavo {
namespace {

struct QuoteCase {
  std::string_view text;
  std::string_view quoted;
};

TEST(QuoteTest, EscapesLikeTheSystem) {
  static constexpr QuoteCase kCases[] = {
      {"", R"("")"},
      {"agent-1", R"("agent-1")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"\a\b\f\r\n\t\v", R"("\a\b\f\r\n\t\v")"},
      {std::string_view("\x00\x04\x1f", 3), R"("\x00\x04\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"'single' `back`", R"("'single' `back`")"},
      // Printable characters of any script stay as they are.
      {"\u263a caf\u00e9 \u4e2d \U0001F600", "\"\u263a caf\u00e9 \u4e2d \U0001F600\""},
      // Spaces other than the ASCII space, format and private-use
      // characters are escaped, with four or eight digits.
      {"!\u00a0!\u2000!\u3000!", R"("!\u00a0!\u2000!\u3000!")"},
      {"\u00ad\u200b\u2028\ufeff", R"("\u00ad\u200b\u2028\ufeff")"},
      {"\U0010ffff\U000E0001", R"("\U0010ffff\U000e0001")"},
      {"\u0085", R"("\u0085")"},
      // A valid U+FFFD is printable; invalid bytes are escaped one by one.
      {"\ufffd", "\"\ufffd\""},
      {"abc\xff"
       "def",
       R"("abc\xffdef")"},
      {"\xc3", R"("\xc3")"},
      {"\xc3(", R"("\xc3(")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\xe2\x82", R"("\xe2\x82")"},                  // cut short
  };
  for (const QuoteCase& c : kCases) EXPECT_EQ(Quote(c.text), c.quoted) << "text: " << c.text;
}

}  // namespace
}  // namespace qavo
