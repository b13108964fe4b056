/*
 * Checks the default texts of scalars, lists and maps, and the hexadecimal text of bytes. Overload
 * resolution on the argument's static type picks the form, so the same number may give different
 * texts as a float and as a double. Nested cases show that elements go through the same overloads.
 */
#include "base/text/value_text.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace qavo {
namespace {

TEST(ValueTextTest, Scalars) {
  // Needs the const char* overload: without it the pointer would convert to bool and give "true".
  EXPECT_EQ(ValueText("plain"), "plain");
  EXPECT_EQ(ValueText(std::string("text")), "text");
  EXPECT_EQ(ValueText(true), "true");
  EXPECT_EQ(ValueText(false), "false");
  EXPECT_EQ(ValueText(42), "42");
  EXPECT_EQ(ValueText(std::int64_t{-9'000'000'000}), "-9000000000");
  EXPECT_EQ(ValueText(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  // std::uint8_t is a character type underneath, yet it must print as a number.
  EXPECT_EQ(ValueText(std::uint8_t{7}), "7");
  EXPECT_EQ(ValueText(nullptr), "<nil>");
  EXPECT_EQ(ValueText(std::optional<int>()), "<nil>");
  EXPECT_EQ(ValueText(std::optional<int>(3)), "3");
  // Without a code the text is the message alone; a code adds the RPC status prefix.
  EXPECT_EQ(ValueText(Error("agent \"a1\" is unknown")), "agent \"a1\" is unknown");
  EXPECT_EQ(ValueText(Error("agent \"a1\" is unknown").WithCode(5)),
            "rpc error: code = NotFound desc = agent \"a1\" is unknown");
}

struct FloatCase {
  double value;
  std::string_view text;
};

TEST(ValueTextTest, FloatsInShortestForm) {
  // The exponent of the first digit decides the form. 999999 has exponent 5 and stays plain;
  // 1234567.8 has 6 and becomes 1.2345678e+06. 0.00012 has -4, so three zeros follow the point
  // before the digits 12.
  static constexpr FloatCase kCases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.3333333333333333"},
      {123456.0, "123456"},
      {999999.0, "999999"},
      // Exponent form from 1e+06 on and below 1e-04.
      {1e6, "1e+06"},
      {1234567.8, "1.2345678e+06"},
      {1e21, "1e+21"},
      {9.223372036854776e18, "9.223372036854776e+18"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-5, "1e-05"},
      {-1.5e-7, "-1.5e-07"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const FloatCase& c : kCases) EXPECT_EQ(ValueText(c.value), c.text) << c.text;
}

TEST(ValueTextTest, SinglePrecisionUsesItsOwnShortestDigits) {
  EXPECT_EQ(ValueText(0.1f), "0.1");
  EXPECT_EQ(ValueText(16777216.0f), "1.6777216e+07");
  EXPECT_EQ(ValueText(1e-5f), "1e-05");
}

TEST(ValueTextTest, ListsAndMaps) {
  EXPECT_EQ(ValueText(std::vector<std::string>{}), "[]");
  EXPECT_EQ(ValueText(std::vector<std::string>{"a", "b"}), "[a b]");
  // The separator between two empty elements remains, which tells this list from an empty one.
  EXPECT_EQ(ValueText(std::vector<std::string>{"", ""}), "[ ]");
  EXPECT_EQ(ValueText(std::vector<int>{1, 2, 3}), "[1 2 3]");
  EXPECT_EQ(ValueText(std::vector<double>{0.5, 1e6}), "[0.5 1e+06]");
  EXPECT_EQ(ValueText(std::vector<std::vector<int>>{{1, 2}, {}, {3}}), "[[1 2] [] [3]]");
  EXPECT_EQ(ValueText(std::map<std::string, int>{}), "map[]");
  // Keys sort by byte value, so "B" comes before "a".
  EXPECT_EQ(ValueText(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}, {"B", "0"}}), "map[B:0 a:1 b:2]");
  EXPECT_EQ(ValueText(std::map<std::string, std::vector<int>>{{"x", {1, 2}}}), "map[x:[1 2]]");
  EXPECT_EQ(ValueText(std::map<std::string, std::string>{{"", "x"}, {"a", ""}}), "map[:x a:]");
  EXPECT_EQ(ValueText(std::vector<std::optional<int>>{1, std::nullopt}), "[1 <nil>]");
}

TEST(ValueTextTest, UnorderedMapsInKeyOrder) {
  std::unordered_map<int, std::string> numbered;
  // Keys go in from 100 down to 0. They must be sorted as numbers, with 5 before 10; sorted as
  // texts, "10" would come first.
  for (int i = 20; i >= 0; --i) numbered[i * 5] = std::to_string(i);
  std::string expected = "map[";
  for (int i = 0; i <= 20; ++i) expected += (i > 0 ? " " : "") + std::to_string(i * 5) + ":" + std::to_string(i);
  EXPECT_EQ(ValueText(numbered), expected + "]");
}

TEST(ValueTextTest, ListOfPairsIsNotAMap) {
  // Only a range that names a key and a mapped type is a map; a list keeps
  // its order and is not sorted.
  const std::vector<std::vector<std::string>> pairs = {{"b", "1"}, {"a", "2"}};
  EXPECT_EQ(ValueText(pairs), "[[b 1] [a 2]]");
}

TEST(HexTextTest, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(HexText(""), "");
  // The length is given because the first byte is zero, where a view built from the pointer alone
  // would end.
  EXPECT_EQ(HexText(std::string_view("\x00\x01\xab\xff\x10", 5)), "0001abff10");
}

}  // namespace
}  // namespace qavo
