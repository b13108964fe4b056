#include "fabric/candidates/candidate_enumeration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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
  EXPECT_THAT(AllSubsets(SubsetEnumerator(3, SizesFromTwo(3))),
              ElementsAre(ElementsAre(0, 1), ElementsAre(0, 2), ElementsAre(1, 2), ElementsAre(0, 1, 2)));
  EXPECT_THAT(AllSubsets(SubsetEnumerator(4, {3})),
              ElementsAre(ElementsAre(0, 1, 2), ElementsAre(0, 1, 3), ElementsAre(0, 2, 3), ElementsAre(1, 2, 3)));
}

TEST(SubsetEnumeratorTest, CountsEverySubsetOfTwoOrMore) {
  // 2^10 masks less the empty one and the ten single members.
  EXPECT_EQ(AllSubsets(SubsetEnumerator(10, SizesFromTwo(10))).size(), 1013u);
}

TEST(SubsetEnumeratorTest, LargestTotalIsEnumerated) {
  SubsetEnumerator subsets(SubsetEnumerator::kMaxMembers, {SubsetEnumerator::kMaxMembers});
  const std::optional<std::uint64_t> all = subsets.Next();
  ASSERT_TRUE(all);
  EXPECT_EQ(MaskMembers(*all).size(), static_cast<std::size_t>(SubsetEnumerator::kMaxMembers));
  EXPECT_FALSE(subsets.Next());
}

TEST(SubsetEnumeratorTest, TooManyMembersGiveNoSubset) {
  for (int total : {SubsetEnumerator::kMaxMembers + 1, 64, 100}) {
    EXPECT_THAT(AllSubsets(SubsetEnumerator(total, SizesFromTwo(total))), IsEmpty()) << total;
  }
  EXPECT_THAT(AllSubsets(SubsetEnumerator(0, {1})), IsEmpty());
}

}  // namespace
}  // namespace qavo::fabric
