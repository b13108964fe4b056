#include "base/text/cut_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qavo {
namespace {

TEST(CutTextTest, CutsPastTheLimitAndMarksTheCut) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string cut;
  };
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd..."},
      {"abcdef", 0, "..."},
      // "é" is two bytes, "€" three: a split character is left out whole.
      {"abcé", 4, "abc..."},
      {"abcéf", 5, "abcé..."},
      {"a€b", 2, "a..."},
      {"a€b", 3, "a..."},
      {"a€b", 4, "a€..."},
      // Bytes that are not UTF-8 are cut where the limit falls.
      {"\x80\x80\x80\x80\x80\x80", 4, "\x80\x80\x80\x80..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.max_bytes));
    EXPECT_EQ(CutText(c.text, c.max_bytes), c.cut);
  }
}

}  // namespace
}  // namespace qavo
