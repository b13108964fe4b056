// The order of a run's tests: dependencies first, repeated types kept
// together, unrequested dependencies left out, unknown types kept.
#include "clustertest/test_order.h"

#include <gtest/gtest.h>

#include "qavoadmin.pb.h"

namespace qavo {
namespace {

TEST(TestOrderTest, OrdersRequestsWithTheirRequestedDependenciesFirst) {
  using namespace yorngrpc;  // NOLINT(google-build-using-namespace): the values read as a table
  struct Case {
    const char* name;
    std::vector<int> requested;
    std::vector<int> ordered;
  };
  // In {TCT_GW_TRAFFIC, TCT_GW_LINK} the walk from TCT_GW_TRAFFIC reaches TCT_GW_LINK first and
  // pushes it, passes through the other dependencies without pushing them, and then pushes
  // TCT_GW_TRAFFIC. In the row with two TCT_VERSIONS, both are pushed on the first visit, which
  // moves the second ahead of TCT_PFC_SETTINGS.
  const Case kCases[] = {
      {"empty request runs all but PFC",
       {},
       {TCT_QCUCL_CABLING, TCT_GW_LINK, TCT_SYNC_LINK, TCT_LINK_TRAINING, TCT_TRAFFIC, TCT_VERSIONS, TCT_GW_TRAFFIC}},
      {"traffic alone", {TCT_TRAFFIC}, {TCT_TRAFFIC}},
      {"dependency named later runs first", {TCT_GW_TRAFFIC, TCT_GW_LINK}, {TCT_GW_LINK, TCT_GW_TRAFFIC}},
      {"repeated type runs twice",
       {TCT_VERSIONS, TCT_PFC_SETTINGS, TCT_VERSIONS},
       {TCT_VERSIONS, TCT_VERSIONS, TCT_PFC_SETTINGS}},
      {"dependency of a dependency", {TCT_SYNC_LINK, TCT_QCUCL_CABLING}, {TCT_QCUCL_CABLING, TCT_SYNC_LINK}},
      {"repeated dependency",
       {TCT_GW_LINK, TCT_QCUCL_CABLING, TCT_QCUCL_CABLING},
       {TCT_QCUCL_CABLING, TCT_QCUCL_CABLING, TCT_GW_LINK}},
      {"types outside the enumeration kept in place", {0, TCT_VERSIONS, 9}, {0, TCT_VERSIONS, 9}},
      {"PFC when named", {TCT_PFC_SETTINGS}, {TCT_PFC_SETTINGS}},
  };
  for (const Case& c : kCases) {
    // Compares whole vectors, so a wrong order or a lost repeat fails as well as a missing type.
    EXPECT_EQ(GetAllTestsOrdered(c.requested), c.ordered) << c.name;
  }
}

TEST(TestOrderTest, Dependencies) {
  using namespace yorngrpc;  // NOLINT(google-build-using-namespace)
  // A std::span has no equality operator, so the values are copied into a vector before the
  // comparison.
  const auto traffic = TestDependencies(TCT_TRAFFIC);
  EXPECT_EQ(std::vector<int>(traffic.begin(), traffic.end()),
            (std::vector<int>{TCT_QCUCL_CABLING, TCT_SYNC_LINK, TCT_LINK_TRAINING}));
  EXPECT_TRUE(TestDependencies(TCT_VERSIONS).empty());
  // 0 has no table entry; the result is the same empty span that TCT_VERSIONS gets from its empty
  // list.
  EXPECT_TRUE(TestDependencies(0).empty());
}

}  // namespace
}  // namespace qavo
