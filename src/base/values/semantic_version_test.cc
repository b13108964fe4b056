/*
 * Pins down which version texts parse, the exact error texts and the compatibility rule. Two
 * tables are run row by row through NewSemantic and Validate.
 */
#include "base/values/semantic_version.h"

#include <gtest/gtest.h>

namespace qavo::version {
namespace {

TEST(SemanticTest, Parses) {
  EXPECT_EQ(NewSemantic("1.18.0").value(), (Semantic{1, 18, 0}));
  EXPECT_EQ(NewSemantic("01.02.03").value(), (Semantic{1, 2, 3}));
  // The largest signed 64-bit number still converts; one more is the out-of-range row in
  // ParseErrors.
  EXPECT_EQ(NewSemantic("9223372036854775807.0.0").value().major, 9223372036854775807u);
}

// A text that must not parse and the whole message expected for it.
struct ParseErrorCase {
  std::string_view text;
  std::string_view message;
};

TEST(SemanticTest, ParseErrors) {
  static constexpr ParseErrorCase kCases[] = {
      {"1.2", "1.2: expected 3 components (major, minor & patch), found 2"},
      {"1.2.3.4", "1.2.3.4: expected 3 components (major, minor & patch), found 4"},
      {"", ": expected 3 components (major, minor & patch), found 1"},
      {"dev", "dev: expected 3 components (major, minor & patch), found 1"},
      {"v1.2.3", "v1.2.3: must only contain digit and '.' chars"},
      {"+1.2.3", "+1.2.3: must only contain digit and '.' chars"},
      {"1.-2.3", "1.-2.3: must only contain digit and '.' chars"},
      {"1. 2.3", "1. 2.3: must only contain digit and '.' chars"},
      {"1.2.3-rc1", "1.2.3-rc1: must only contain digit and '.' chars"},
      {"1.2.\xff", "1.2.\xff: must only contain digit and '.' chars"},
      // Pieces are checked in order: the digit error of a later piece is
      // not reached when an earlier piece fails to convert.
      {"1..x", "parsing \"\": invalid syntax"},
      // Digits of other scripts pass the digit test but do not convert.
      {"1.\u0663.3", "parsing \"\u0663\": invalid syntax"},
      {"1.2.9223372036854775808", "parsing \"9223372036854775808\": value out of range"},
  };
  for (const ParseErrorCase& c : kCases) {
    const Result<Semantic> parsed = NewSemantic(c.text);
    // Ends the test on an unexpected success, since the lines below read the error.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message);
    // An error built from a message alone carries no kind.
    EXPECT_EQ(parsed.error().kind(), nullptr);
  }
}

// Two version texts, given to Validate in this order, and the expected verdict.
struct CompatibilityCase {
  std::string_view a;
  std::string_view b;
  bool compatible;
};

TEST(ValidateTest, CompatibilityRule) {
  // Patch numbers and leading zeros do not matter: 01.02.03 and 1.2.7 both count as 1.2. Where the
  // texts differ, both must parse, so 1.2 and 1.2.0 do not match in either order.
  static constexpr CompatibilityCase kCases[] = {
      {"1.2.3", "1.2.3", true},
      {"1.2.3", "1.2.9", true},
      {"01.02.03", "1.2.7", true},
      {"1.2.3", "1.3.3", false},
      {"1.2.3", "2.2.3", false},
      // Equal texts are compatible whether or not they parse.
      {"", "", true},
      {"dev", "dev", true},
      {"1..3", "1..3", true},
      {"1..3", "1.0.3", false},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
  };
  for (const CompatibilityCase& c : kCases) {
    // The application names only reach the error text, so they do not affect the verdict.
    EXPECT_EQ(Validate("qavo", c.a, "yorn", c.b).has_value(), c.compatible) << c.a << " <-> " << c.b;
  }
}

TEST(ValidateTest, IncompatibilityMessage) {
  const Result<void> result = Validate("qavo-server", "1.18.0", "yorn-agent", "1.19.2");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "versions incompatible: qavo-server(1.18.0) <-> yorn-agent(1.19.2)");
  EXPECT_EQ(result.error().kind(), nullptr);
  EXPECT_EQ(result.error().cause(), nullptr);
  // x.y has two components and does not parse, yet the message is the general one and not the
  // parse error.
  EXPECT_EQ(Validate("a", "x.y", "b", "1.0.0").error().message(), "versions incompatible: a(x.y) <-> b(1.0.0)");
}

}  // namespace
}  // namespace qavo::version
