// The names users type for routings and sync types, and the display names
// of the listings.
#include "cli/partition/partition_names.h"

#include <gtest/gtest.h>

#include "qavouser.pb.h"

namespace qavo::cli {
namespace {

// The expected value is an int rather than an E, which leaves room for the -1 that marks a
// refusal.
template <typename E>
struct NameCase {
  std::string_view name;
  int value;  // -1: refused
};

// Runs one parser over its cases. A failed ASSERT leaves this helper only, so the rest of that
// list is skipped while the calling test goes on with its next parser.
template <typename E>
void ExpectParses(Result<E> (*parse)(std::string_view), std::initializer_list<NameCase<E>> cases,
                  std::string_view refusal) {
  for (const NameCase<E>& c : cases) {
    const Result<E> parsed = parse(c.name);
    if (c.value < 0) {
      // Fatal, because the next line reads the error, which only a refused parse has; the other
      // branch guards its dereference in the same way.
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().message(), refusal);
    } else {
      ASSERT_TRUE(parsed) << c.name;
      EXPECT_EQ(*parsed, c.value) << c.name;
    }
  }
}

// The expected numbers are written out instead of the enum names, so the test also pins the values
// that the display tables rely on. The refused cases show that only capitals are forgiven: an
// underscore for a hyphen or a leading space is enough to fail.
TEST(PartitionNamesTest, RoutingAndSyncNamesInAnyCaseOrNoneForTheControllersChoice) {
  ExpectParses<yorngrpc::QcuLinkRoutingType>(GetQcuLinkRoutingTypeFromStr,
                                             {{"", 0},
                                              {"dnc", 1},
                                              {"SWNC", 2},
                                              {"BtNc", 3},
                                              {"ringswnc", 4},
                                              {"RING-SWNC", 4},
                                              {"ring_swnc", -1},
                                              {" dnc", -1}},
                                             "invalid qculink routing type");
  ExpectParses<yorngrpc::GatewayRoutingType>(
      GetGWRoutingTypeFromStr,
      {{"", 0}, {"Default", 1}, {"ring", 2}, {"swring", 3}, {"SW-RING", 3}, {"switched", 3}, {"line", -1}},
      "invalid gw routing type");
  ExpectParses<yorngrpc::SyncType>(GetSyncTypeFromStr,
                                   {{"", 0},
                                    {"generic", 1},
                                    {"Y2-Compatible", 1},
                                    {"pingpong", 2},
                                    {"Ping-Pong", 2},
                                    {"independent-rails", 2},
                                    {"kepnative", 3},
                                    {"kep-native", 3},
                                    {"kepnative-default", 3},
                                    {"kep-native-default", 3},
                                    {"kepnative-repgraph", 4},
                                    {"kep-native-repgraph", 4},
                                    {"kepnative-replicated-pipeline", 4},
                                    {"KEP-NATIVE-REPLICATED-PIPELINE", 4},
                                    {"kep_native", -1}},
                                   "invalid sync type");
}

// Checks both ends of the tables: the first and last names, and the values just outside them.
TEST(PartitionNamesTest, DisplayNamesShowUndefinedForValuesWithoutOne) {
  // The lambdas take plain ints so that numbers without an enumerator can be tried. The enums are
  // declared with int as their underlying type, so the cast is well defined for any int.
  const auto ready = [](int value) {
    return GetPartitionReadyStateStr(static_cast<yorngrpc::PartitionReadyState>(value));
  };
  const auto operation = [](int value) {
    return GetPartitionOperationStateStr(static_cast<yorngrpc::PartitionOperationState>(value));
  };
  EXPECT_EQ(ready(0), "UNDEFINED");
  EXPECT_EQ(ready(1), "PENDING");
  EXPECT_EQ(ready(4), "ERROR");
  // Ready states have four names, so 5 is the first value past the table.
  EXPECT_EQ(ready(5), "UNDEFINED");
  EXPECT_EQ(operation(1), "IDLE");
  EXPECT_EQ(operation(5), "FAILED");
  // A negative value must be caught by the lower bound, or it would index in front of the array.
  EXPECT_EQ(operation(-1), "UNDEFINED");
  EXPECT_EQ(GetGWRoutingTypeStr(yorngrpc::GRT_SWRING), "SWRING");
  EXPECT_EQ(GetGWRoutingTypeStr(yorngrpc::GRT_UNDEFINED), "UNDEFINED");
  EXPECT_EQ(GetQcuLinkRoutingTypeStr(yorngrpc::QRT_RINGSWNC), "RINGSWNC");
  EXPECT_EQ(GetSyncTypeStr(yorngrpc::ST_GS2_INDEPENDENT_RAILS), "INDEPENDENT_RAILS");
  EXPECT_EQ(GetSyncTypeStr(yorngrpc::ST_KEP_NATIVE_REPLICATED_PIPELINE), "KEP_NATIVE_REPLICATED_PIPELINE");
  // One past the four sync type names.
  EXPECT_EQ(GetSyncTypeStr(static_cast<yorngrpc::SyncType>(5)), "UNDEFINED");
}

}  // namespace
}  // namespace qavo::cli
