#include "cli/output/ascii_lower_case.h"

#include <gtest/gtest.h>

namespace qavo::cli {
namespace {

TEST(AsciiLowerCaseTest, OnlyAsciiCapitalsChange) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  };
  constexpr Case kCases[] = {
      {"", ""},
      {"RING-SWNC", "ring-swnc"},
      {"Kep-Native_2", "kep-native_2"},
      {"@[`{", "@[`{"},                              // the bytes beside A-Z and a-z
      {"\xC3\x84Y \xC3\xA4", "\xC3\x84y \xC3\xA4"},  // UTF-8 letters stay
  };
  for (const Case& c : kCases) EXPECT_EQ(AsciiLowerCase(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace qavo::cli
