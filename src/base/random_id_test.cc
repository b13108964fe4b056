#include "base/random_id.h"

#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qavo {
namespace {

using ::testing::MatchesRegex;

TEST(RandomIdTest, PrefixHyphenAndEightHexDigits) {
  EXPECT_THAT(GenerateWithPrefix("req").value(), MatchesRegex("req-[0-9a-f]{8}"));
  EXPECT_THAT(GenerateWithPrefix("grpc-request-").value(), MatchesRegex("grpc-request--[0-9a-f]{8}"));
  EXPECT_THAT(GenerateWithPrefix("").value(), MatchesRegex("[0-9a-f]{8}"));
}

TEST(RandomIdTest, IdentifiersDiffer) {
  // 32 random bits: a repeat among a handful is next to impossible.
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) seen.insert(GenerateWithPrefix("x").value());
  EXPECT_GT(seen.size(), 14u);
}

}  // namespace
}  // namespace qavo
