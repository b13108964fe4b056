#include "base/values/random_id.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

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
  // 32 random bits each: a repeat among a few hundred is next to impossible,
  // across the source's batches and across threads, each with a batch of
  // its own.
  std::set<std::string> seen;
  std::vector<std::string> other_thread;
  std::thread([&other_thread] {
    for (int i = 0; i < 300; ++i) other_thread.push_back(GenerateWithPrefix("x").value());
  }).join();
  for (int i = 0; i < 300; ++i) seen.insert(GenerateWithPrefix("x").value());
  seen.insert(other_thread.begin(), other_thread.end());
  EXPECT_GT(seen.size(), 597u);
}

}  // namespace
}  // namespace qavo
