// The allocation handlers: listing, looking up and removing the stored
// allocations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/error_kinds.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "server/handlers_testing.h"

namespace qavo::test {
namespace {

// Gives the tests a way to alter one stored allocation; the rest of the fixture comes from
// HandlersTest.
class AllocationHandlersTest : public HandlersTest {
 protected:
  // The tenants with the stored allocation al3 replaced by `replacement`.
  void ReplaceAllocationAl3(const std::string& replacement) {
    // Must equal the text in tenants.json character for character, spaces included: otherwise find
    // returns npos and replace throws std::out_of_range.
    const std::string al3 = R"("al3": {"Spec": {"cluster_id": "c1", "agent_ids": ["a2"]}})";
    std::string state = TestData("tenants.json");
    state.replace(state.find(al3), al3.size(), replacement);
    SetState(state);
  }
};

// Keeps the reply's order, so comparing the result also checks the sorting.
std::vector<std::string> ListedIDs(const yorngrpc::ListAllocationsReply& reply) {
  std::vector<std::string> ids;
  for (const yorngrpc::Allocation& allocation : reply.allocations()) ids.push_back(allocation.id());
  return ids;
}

TEST_F(AllocationHandlersTest, ListAllocationsIsSortedAndLeavesOutTheEmptyIdentifier) {
  // The replacement is raw JSON text, so it can hold two entries: al3 as it was and one under the
  // empty key, which must not show up in the list.
  ReplaceAllocationAl3(
      R"("al3": {"Spec": {"cluster_id": "c1", "agent_ids": ["a2"]}}, "": {"Spec": {"agent_ids": ["a4"]}})");

  const auto reply = server().ListAllocations(As("admin"), {});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(ListedIDs(*reply), (std::vector<std::string>{"al1", "al2", "al3"}));
  // Index 1 is al2, the second in sorted order.
  EXPECT_EQ(reply->allocations(1).spec().cluster_id(), "c2");
  EXPECT_EQ(reply->allocations(1).spec().agent_ids(0), "a3");
}

TEST_F(AllocationHandlersTest, GetAllocationAnswersWithTheRequestedIdentifier) {
  yorngrpc::GetAllocationRequest request;
  request.set_allocation_id("al3");
  const auto reply = server().GetAllocation(As("admin"), request);
  ASSERT_TRUE(reply) << reply.error().message();
  // The stored entry has no id inside, only its key, so the reply's id has to be filled in.
  EXPECT_EQ(reply->allocation().id(), "al3");
  EXPECT_EQ(reply->allocation().spec().cluster_id(), "c1");
  EXPECT_EQ(reply->allocation().spec().agent_ids(0), "a2");
}

TEST_F(AllocationHandlersTest, GetAllocationRefusals) {
  // Leaves al3 present but without a Spec, which is refused as invalid, where the absent al9 is
  // not found.
  ReplaceAllocationAl3(R"("al3": {})");
  struct Case {
    std::string allocation;
    Refused refused;
  };
  // The empty identifier is expected to be refused as invalid, not as unknown.
  const Case cases[] = {
      {"", {"allocation \"\" is invalid", &ErrEntityIsInvalid}},
      {"al9", {"allocation \"al9\" is unknown", &ErrEntityIsNotFound}},
      {"al3", {"allocation \"al3\" is invalid", &ErrEntityIsInvalid}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allocation);
    yorngrpc::GetAllocationRequest request;
    request.set_allocation_id(c.allocation);
    ExpectRefused(server().GetAllocation(As("admin"), request), c.refused);
  }
}

TEST_F(AllocationHandlersTest, RemoveAllocationRemovesOnlyAnUnusedAllocation) {
  yorngrpc::RemoveAllocationRequest in_use;
  in_use.set_allocation_id("al1");
  // The allocation al1 is in use, so the call fails; the listing below shows that it is still
  // stored.
  ASSERT_FALSE(server().RemoveAllocation(As("admin"), in_use));

  yorngrpc::RemoveAllocationRequest unused;
  unused.set_allocation_id("al3");
  ASSERT_TRUE(server().RemoveAllocation(As("admin"), unused));
  const auto listed = server().ListAllocations(As("admin"), {});
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(ListedIDs(*listed), (std::vector<std::string>{"al1", "al2"}));
}

}  // namespace
}  // namespace qavo::test
