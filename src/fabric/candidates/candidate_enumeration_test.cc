#include "fabric/candidates/candidate_enumeration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qavo::fabric {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::vector<int>> AllWindows(WindowEnumerator windows) {
  std::vector<std::vector<int>> all;
  while (const std::optional<Window> window = windows.Next()) all.push_back(window->Indices());
  return all;
}

std::vector<std::vector<int>> AllSubsets(SubsetEnumerator subsets) {
  std::vector<std::vector<int>> all;
  while (const std::optional<std::uint64_t> mask = subsets.Next()) all.push_back(MaskMembers(*mask));
  return all;
}

TEST(PartitionSizesTest, DependOnRoutingTopologyAndDomainSize) {
  struct Case {
    QcuLinkDomainTopology topology;
    int qcus;
    QcuLinkDomainRouting routing;
    std::vector<int> sizes;
  };
  const Case cases[] = {
      {QcuLinkDomainTopology::MESH, 16, QcuLinkDomainRouting::DNC, {1, 2, 4, 8, 16}},
      {QcuLinkDomainTopology::MESH, 64, QcuLinkDomainRouting::DNC, {1, 2, 4, 8, 16}},
      {QcuLinkDomainTopology::TORUS, 8, QcuLinkDomainRouting::SWNC, {1, 2, 4, 8}},
      {QcuLinkDomainTopology::MESH, 128, QcuLinkDomainRouting::SWNC, {1, 2, 4, 8, 16, 32, 64}},
      {QcuLinkDomainTopology::TORUS, 32, QcuLinkDomainRouting::RINGSWNC, {32}},
      {QcuLinkDomainTopology::TORUS, 12, QcuLinkDomainRouting::BTNC, {12}},
      {QcuLinkDomainTopology::MESH, 32, QcuLinkDomainRouting::RINGSWNC, {}},
      {QcuLinkDomainTopology::MESH, 32, QcuLinkDomainRouting::BTNC, {}},
      {QcuLinkDomainTopology::UNDEFINED, 16, QcuLinkDomainRouting::DNC, {}},
      {QcuLinkDomainTopology::TORUS, 0, QcuLinkDomainRouting::RINGSWNC, {}},
      {QcuLinkDomainTopology::MESH, 16, static_cast<QcuLinkDomainRouting>(7), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetValidSingleQcuLinkDomPartitionSizes(c.topology, c.qcus, c.routing), c.sizes)
        << String(c.topology) << " " << c.qcus << " " << String(c.routing);
  }
}

TEST(WindowEnumeratorTest, AlignedWindowsGoSpanBySpan) {
  EXPECT_THAT(AllWindows(AlignedWindows(4, {1, 2, 4, 8})),
              ElementsAre(ElementsAre(0), ElementsAre(1), ElementsAre(2), ElementsAre(3), ElementsAre(0, 1),
                          ElementsAre(2, 3), ElementsAre(0, 1, 2, 3)));
  // 16 + 8 + 4 + 2 + 1 windows; [4..7] is one of them, [2..5] is not.
  const std::vector<std::vector<int>> windows = AllWindows(AlignedWindows(16, {1, 2, 4, 8, 16}));
  EXPECT_EQ(windows.size(), 31u);
  EXPECT_THAT(windows, ::testing::Contains(ElementsAre(4, 5, 6, 7)));
  EXPECT_THAT(windows, ::testing::Not(::testing::Contains(ElementsAre(2, 3, 4, 5))));
}

TEST(WindowEnumeratorTest, ConsecutiveRunsGoShortestFirst) {
  EXPECT_THAT(AllWindows(ConsecutiveRuns(4)),
              ElementsAre(ElementsAre(0, 1), ElementsAre(1, 2), ElementsAre(2, 3), ElementsAre(0, 1, 2),
                          ElementsAre(1, 2, 3), ElementsAre(0, 1, 2, 3)));
  EXPECT_THAT(AllWindows(ConsecutiveRuns(1)), IsEmpty());
}

TEST(WindowEnumeratorTest, SpanLargerThanTotalGivesNothing) {
  EXPECT_THAT(AllWindows(WindowEnumerator(3, {4, 2}, {1, 2})), ElementsAre(ElementsAre(0, 1)));
}

TEST(SubsetEnumeratorTest, SubsetsComeInIncreasingMaskOrder) {
  EXPECT_THAT(AllSubsets(SubsetEnumerator::OfTwoOrMore(3)),
              ElementsAre(ElementsAre(0, 1), ElementsAre(0, 2), ElementsAre(1, 2), ElementsAre(0, 1, 2)));
  EXPECT_THAT(AllSubsets(SubsetEnumerator::OfSize(4, 3)),
              ElementsAre(ElementsAre(0, 1, 2), ElementsAre(0, 1, 3), ElementsAre(0, 2, 3), ElementsAre(1, 2, 3)));
}

// The walk over one member count must give exactly the masks of that count
// that the walk over every mask would, in the same order.
TEST(SubsetEnumeratorTest, OneSizeIsEveryMaskOfThatSize) {
  for (int total = 1; total <= 12; ++total) {
    for (int members = 1; members <= total; ++members) {
      std::vector<std::uint64_t> expected;
      for (std::uint64_t mask = 1; mask < std::uint64_t{1} << total; ++mask) {
        if (std::popcount(mask) == members) expected.push_back(mask);
      }
      std::vector<std::uint64_t> walked;
      SubsetEnumerator subsets = SubsetEnumerator::OfSize(total, members);
      while (const std::optional<std::uint64_t> mask = subsets.Next()) walked.push_back(*mask);
      EXPECT_EQ(walked, expected) << members << " of " << total;
      EXPECT_FALSE(subsets.LeftOut());
    }
  }
}

// A walk confined to some indices gives exactly the full walk's subsets of
// those indices, in the full walk's order.
TEST(SubsetEnumeratorTest, UsableIndicesLeaveTheFullWalksSubsetsOfThem) {
  std::mt19937_64 random(72);
  for (int round = 0; round < 200; ++round) {
    const int total = 1 + static_cast<int>(random() % 12);
    const std::uint64_t usable = random() & ((std::uint64_t{1} << (total + 2)) - 1);
    const int members = static_cast<int>(random() % (total + 1));
    const auto only_usable = [&](SubsetEnumerator full) {
      std::vector<std::uint64_t> kept;
      while (const std::optional<std::uint64_t> mask = full.Next()) {
        if ((*mask & ~usable) == 0) kept.push_back(*mask);
      }
      return kept;
    };
    const auto all = [](SubsetEnumerator subsets) {
      std::vector<std::uint64_t> given;
      while (const std::optional<std::uint64_t> mask = subsets.Next()) given.push_back(*mask);
      return given;
    };
    const std::string name = fmt::format("{} of {} within {:#b}", members, total, usable);
    EXPECT_EQ(all(SubsetEnumerator::OfSize(total, members, {usable})),
              only_usable(SubsetEnumerator::OfSize(total, members)))
        << name;
    EXPECT_EQ(all(SubsetEnumerator::OfTwoOrMore(total, {usable})), only_usable(SubsetEnumerator::OfTwoOrMore(total)))
        << name;
  }
}

// Walks confined to disjoint groups of indices, merged, give exactly the
// full walk's subsets that lie inside one group, in the full walk's order,
// and go on so when indices leave them under way; each counts what it
// gives before it begins.
TEST(SubsetEnumeratorTest, GroupsMergeIntoTheFullWalksSubsetsOfOneGroup) {
  std::mt19937_64 random(78);
  for (int round = 0; round < 300; ++round) {
    const int total = 2 + static_cast<int>(random() % 11);
    const int members = static_cast<int>(random() % 5);  // 0: two or more
    // Each index goes to one of up to four groups, or to none.
    SubsetEnumerator::Groups groups(1 + random() % 4, 0);
    for (int index = 0; index < total; ++index) {
      const std::size_t group = random() % (groups.size() + 1);
      if (group < groups.size()) groups[group] |= std::uint64_t{1} << index;
    }
    const auto make = [&] {
      return members != 0 ? SubsetEnumerator::OfSize(total, members, groups)
                          : SubsetEnumerator::OfTwoOrMore(total, groups);
    };
    const std::uint64_t leaving = random() & random() & ((std::uint64_t{1} << total) - 1);
    std::vector<std::uint64_t> expected;
    std::size_t leave_after = 0;
    {
      SubsetEnumerator full =
          members != 0 ? SubsetEnumerator::OfSize(total, members) : SubsetEnumerator::OfTwoOrMore(total);
      std::vector<std::uint64_t> inside;
      while (const std::optional<std::uint64_t> mask = full.Next()) {
        if (std::ranges::any_of(groups, [&](std::uint64_t group) { return (*mask & ~group) == 0; })) {
          inside.push_back(*mask);
        }
      }
      leave_after = inside.empty() ? 0 : random() % (inside.size() + 1);
      for (std::size_t k = 0; k < inside.size(); ++k) {
        if (k < leave_after || (inside[k] & leaving) == 0) expected.push_back(inside[k]);
      }
      EXPECT_EQ(make().Count(), inside.size());
    }
    SubsetEnumerator merged = make();
    std::vector<std::uint64_t> given;
    for (std::size_t k = 0; k < leave_after; ++k) given.push_back(*merged.Next());
    merged.Leave(leaving);
    while (const std::optional<std::uint64_t> mask = merged.Next()) given.push_back(*mask);
    EXPECT_EQ(given, expected) << fmt::format("{} of {} in groups {:#b}, leaving {:#b} after {}", members, total,
                                              fmt::join(groups, ","), leaving, leave_after);
    EXPECT_FALSE(merged.LeftOut());
  }
}

// Groups that share an index would give its subsets twice: the walk
// refuses them at its start, in every build, and names what they share.
// Indices at or past the total do not count.
TEST(SubsetEnumeratorDeathTest, GroupsThatShareAnIndexStopTheProcess) {
  EXPECT_DEATH(SubsetEnumerator::OfTwoOrMore(8, {0b0111, 0b1100}), "subset groups share indices: 0x4 of group 0xc");
  EXPECT_DEATH(SubsetEnumerator::OfSize(8, 2, {0b11, 0b10}), "subset groups share indices: 0x2 of group 0x2");
  EXPECT_THAT(AllSubsets(SubsetEnumerator::OfTwoOrMore(2, {0b111, 0b100})), ElementsAre(ElementsAre(0, 1)));
}

// The bound counts the merged walk: two groups of 20 indices give 2^20
// subsets of two or more between them, and the walk says it left the rest
// out.
TEST(SubsetEnumeratorTest, TheBoundCountsEveryGroup) {
  const std::uint64_t low = (std::uint64_t{1} << 20) - 1;
  SubsetEnumerator subsets = SubsetEnumerator::OfTwoOrMore(40, {low, low << 20});
  EXPECT_EQ(subsets.Count(), SubsetEnumerator::kMaxSubsets);
  EXPECT_EQ(subsets.UsableCount(), 40);
  std::uint64_t given = 0;
  std::uint64_t last = 0;
  std::uint64_t from_high = 0;
  while (const std::optional<std::uint64_t> mask = subsets.Next()) {
    ASSERT_GT(*mask, last);
    last = *mask;
    ++given;
    if ((*mask & low) == 0) ++from_high;
  }
  EXPECT_EQ(given, SubsetEnumerator::kMaxSubsets);
  // All 2^20 - 21 subsets of the low group come first, then 21 of the
  // high group's.
  EXPECT_EQ(from_high, 21u);
  EXPECT_TRUE(subsets.LeftOut());
}

// Each walk runs to its end: how many subsets it gives, the last of them,
// and whether it passed over any.
TEST(SubsetEnumeratorTest, WalksEndAtTheirBound) {
  struct Case {
    const char* name;
    SubsetEnumerator subsets;
    std::uint64_t count;
    std::uint64_t last;
    bool left_out;
  };
  constexpr std::uint64_t kTop = std::uint64_t{1} << 62;
  const Case kCases[] = {
      // 2^10 masks less the empty one and the ten single members.
      {"two or more of 10", SubsetEnumerator::OfTwoOrMore(10), 1013, 0x3FF, false},
      {"two or more of 20", SubsetEnumerator::OfTwoOrMore(20), SubsetEnumerator::kMaxSubsets - 21, 0xFFFFF, false},
      // Masks 1 to 2^20 + 21 less the 21 powers of two up to 2^20.
      {"two or more of 21", SubsetEnumerator::OfTwoOrMore(21), SubsetEnumerator::kMaxSubsets,
       SubsetEnumerator::kMaxSubsets + 21, true},
      {"all 20 of 20", SubsetEnumerator::OfSize(20, 20), 1, 0xFFFFF, false},
      // 1,953 pairs, the last in the top two bits a mask of 63 holds.
      {"two of 63", SubsetEnumerator::OfSize(63, 2), 63 * 62 / 2, kTop | kTop >> 1, false},
      {"all 63 of 63", SubsetEnumerator::OfSize(63, 63), 1, (kTop << 1) - 1, false},
      // 3,838,380 subsets of six; the 2^20th is {18, 21, 27, 28, 29, 32}.
      {"six of 40", SubsetEnumerator::OfSize(40, 6), SubsetEnumerator::kMaxSubsets, 0x138240000, true},
      // The same walk over the 39 indices above 0: its 2^20th subset
      // spread one index up.
      {"six of 39 of 40", SubsetEnumerator::OfSize(40, 6, {~std::uint64_t{1}}), SubsetEnumerator::kMaxSubsets,
       std::uint64_t{0x138240000} << 1, true},
      {"six of the top eight of 40", SubsetEnumerator::OfSize(40, 6, {std::uint64_t{0xFF} << 32}), 28,
       std::uint64_t{0xFC} << 32, false},
      {"seven of six usable", SubsetEnumerator::OfSize(40, 7, {0x3F}), 0, 0, false},
      {"two or more of none usable", SubsetEnumerator::OfTwoOrMore(40, {0}), 0, 0, false},
      {"two of 64, some usable", SubsetEnumerator::OfSize(64, 2, {0x3}), 0, 0, true},
      {"two or more of 64", SubsetEnumerator::OfTwoOrMore(64), 0, 0, true},
      {"two of 64", SubsetEnumerator::OfSize(64, 2), 0, 0, true},
      {"five of 100", SubsetEnumerator::OfSize(100, 5), 0, 0, true},
      {"more members than 64", SubsetEnumerator::OfSize(64, 65), 0, 0, false},
      {"none of 5", SubsetEnumerator::OfSize(5, 0), 0, 0, false},
      {"two or more of 1", SubsetEnumerator::OfTwoOrMore(1), 0, 0, false},
      {"two or more of none", SubsetEnumerator::OfTwoOrMore(0), 0, 0, false},
  };
  for (const Case& c : kCases) {
    SubsetEnumerator subsets = c.subsets;
    std::uint64_t count = 0;
    std::uint64_t last = 0;
    while (const std::optional<std::uint64_t> mask = subsets.Next()) {
      ASSERT_GT(*mask, last) << c.name;
      ++count;
      last = *mask;
    }
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
    EXPECT_EQ(subsets.LeftOut(), c.left_out) << c.name;
    EXPECT_FALSE(subsets.Next()) << c.name;
  }
}

}  // namespace
}  // namespace qavo::fabric
