/*
 * Checks unsigned option values at the edges of their 16, 32 and 64-bit ranges, together with the
 * exact refusal texts and the type names shown in help. The port cases run through a table in
 * which an empty error text means that the value is accepted.
 */
#include "cli/frame/unsigned_option_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qavo::cli {
namespace {

// Each width takes its whole range and nothing beyond it, with the same
// texts for every refusal.
TEST(UnsignedValueTest, TakesDecimalDigitsWithinItsWidth) {
  struct Case {
    std::string text;
    std::string error;  // empty: taken
  };
  const std::vector<Case> port_cases = {
      {"0", ""},
      {"65535", ""},
      {"65536", "unsigned integer \"65536\" is out of range"},
      {"-1", "invalid unsigned integer \"-1\""},
      {"+5", "invalid unsigned integer \"+5\""},
      {" 5", "invalid unsigned integer \" 5\""},
      {"", "invalid unsigned integer \"\""},
      {"0x10", "invalid unsigned integer \"0x10\""},
  };
  for (const Case& c : port_cases) {
    // The starting 7 is not the value of any case, so the refusal branch can tell that Set left
    // the variable alone.
    std::uint16_t port = 7;
    UnsignedValue<std::uint16_t> value(&port);
    const Result<void> set = value.Set(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(set) << c.text;
      // Text prints the stored number, so this also shows that the value was written.
      EXPECT_EQ(value.Text(), c.text);
    } else {
      ASSERT_FALSE(set) << c.text;
      EXPECT_EQ(set.error().message(), c.error) << c.text;
      EXPECT_EQ(port, 7u) << c.text;
    }
  }

  std::uint32_t count = 0;
  UnsignedValue<std::uint32_t> count_value(&count);
  ASSERT_TRUE(count_value.Set("4294967295"));
  EXPECT_EQ(count, 4294967295u);
  // 4294967296 still fits the 64-bit number used for parsing, so the comparison with the maximum
  // refuses it.
  EXPECT_EQ(count_value.Set("4294967296").error().message(), "unsigned integer \"4294967296\" is out of range");

  std::uint64_t wide = 0;
  UnsignedValue<std::uint64_t> wide_value(&wide);
  ASSERT_TRUE(wide_value.Set("18446744073709551615"));
  EXPECT_EQ(wide, 18446744073709551615u);
  // Here the conversion itself overflows, and the message must be the same as for a number that is
  // merely too wide for its type.
  EXPECT_EQ(wide_value.Set("18446744073709551616").error().message(),
            "unsigned integer \"18446744073709551616\" is out of range");
}

TEST(UnsignedValueTest, HelpNamesTheWidth) {
  std::uint16_t port = 0;
  std::uint32_t count = 0;
  std::uint64_t wide = 0;
  EXPECT_EQ(UnsignedValue<std::uint16_t>(&port).TypeName(), "uint16");
  EXPECT_EQ(UnsignedValue<std::uint32_t>(&count).TypeName(), "uint32");
  EXPECT_EQ(UnsignedValue<std::uint64_t>(&wide).TypeName(), "uint");
}

}  // namespace
}  // namespace qavo::cli
