#include "fabric/candidates/subset_walk.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include <fmt/format.h>

namespace qavo::fabric {
namespace {

// The masks of the full walk over 0..total-1 that take only indices of
// `indices` and lie above `after`, with `members` bits (two or more for 0).
std::vector<std::uint64_t> FullWalkAbove(int total, std::uint64_t indices, int members, std::uint64_t after) {
  std::vector<std::uint64_t> masks;
  for (std::uint64_t mask = after + 1; mask < std::uint64_t{1} << total; ++mask) {
    const int bits = std::popcount(mask);
    if ((mask & ~indices) == 0 && (members != 0 ? bits == members : bits >= 2)) masks.push_back(mask);
  }
  return masks;
}

std::vector<std::uint64_t> Rest(SubsetWalk& walk) {
  std::vector<std::uint64_t> masks;
  for (; walk.Current(); walk.Advance()) masks.push_back(*walk.Current());
  return masks;
}

// Indices that leave a walk under way: from then on it gives what the full
// walk gives above the last subset given, of the indices left.
TEST(SubsetWalkTest, IndicesThatLeaveAreLeftOutOfTheRestInOrder) {
  std::mt19937_64 random(78);
  for (int round = 0; round < 400; ++round) {
    const int total = 2 + static_cast<int>(random() % 11);
    const std::uint64_t below_total = (std::uint64_t{1} << total) - 1;
    const std::uint64_t indices = random() & below_total;
    const int members = static_cast<int>(random() % 5);  // 0: two or more
    SubsetWalk walk = members != 0 ? SubsetWalk::OfSize(indices, members) : SubsetWalk::OfTwoOrMore(indices);
    const std::vector<std::uint64_t> full = FullWalkAbove(total, indices, members, 0);
    const std::size_t given = full.empty() ? 0 : random() % (full.size() + 1);
    for (std::size_t k = 0; k < given; ++k) {
      ASSERT_EQ(walk.Current(), full[k]);
      walk.Advance();
    }
    const std::uint64_t leaving = random() & random() & below_total;
    walk.Leave(leaving);
    const std::uint64_t last = given == 0 ? 0 : full[given - 1];
    EXPECT_EQ(Rest(walk), FullWalkAbove(total, indices & ~leaving, members, last))
        << fmt::format("{} of {:#b}, leaving {:#b} after {:#b}", members, indices, leaving, last);
  }
}

TEST(SubsetWalkTest, CountsWhatItGivesUpToItsCap) {
  struct Case {
    std::uint64_t indices;
    int members;  // 0: two or more
    std::uint64_t cap;
    std::uint64_t count;
  };
  const Case kCases[] = {
      {0xFF, 3, 1000, 56},
      {0xFF, 0, 1000, 256 - 9},
      {0xFF, 9, 1000, 0},
      {0x1, 0, 1000, 0},
      {(std::uint64_t{1} << 40) - 1, 6, std::uint64_t{1} << 20, std::uint64_t{1} << 20},
      {(std::uint64_t{1} << 62) - 1, 31, std::uint64_t{1} << 20, std::uint64_t{1} << 20},
      {(std::uint64_t{1} << 63) - 1, 0, std::uint64_t{1} << 57, std::uint64_t{1} << 57},
      {(std::uint64_t{1} << 40) - 1, 39, std::uint64_t{1} << 20, 40},
  };
  for (const Case& c : kCases) {
    const SubsetWalk walk =
        c.members != 0 ? SubsetWalk::OfSize(c.indices, c.members) : SubsetWalk::OfTwoOrMore(c.indices);
    EXPECT_EQ(walk.Count(c.cap), c.count) << fmt::format("{} of {:#x}", c.members, c.indices);
  }
}

}  // namespace
}  // namespace qavo::fabric
