// The allocation handlers: listing, looking up and removing the stored
// allocations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/error_builders.h"
#include "model/error_kinds.h"
#include "qavoadmin.pb.h"
#include "qavouser.pb.h"
#include "testing/server/tenants_testing.h"

namespace qavo::test {
namespace {

// Fixture whose tests call the handlers through server(), mostly as admin, and look at the results
// through replies or the bytes of the stored state. Tests that need an odd record for al3 swap it
// in the JSON text of the tenants before that text is loaded as the state.
class AllocationHandlersTest : public HandlersTest {
 protected:
  // The tenants with the stored allocation al3 replaced by `replacement`.
  void ReplaceAllocationAl3(const std::string& replacement) {
    // This must match the text in tenants.json character for character, spaces included. If it
    // isn't found, find returns npos and replace throws std::out_of_range, so the test fails
    // instead of running on unchanged data.
    const std::string al3 = R"("al3": {"Spec": {"cluster_id": "c1", "agent_ids": ["a2"]}})";
    std::string state = TestData("tenants.json");
    state.replace(state.find(al3), al3.size(), replacement);
    SetState(state);
  }
};

// Taking only the identifiers lets one vector comparison check the members, their number and their
// order together.
std::vector<std::string> ListedIDs(const yorngrpc::ListAllocationsReply& reply) {
  std::vector<std::string> ids;
  for (const yorngrpc::Allocation& allocation : reply.allocations()) ids.push_back(allocation.id());
  return ids;
}

// The replacement keeps al3 as it was and adds a second record under the empty identifier, so that
// there is something to leave out.
TEST_F(AllocationHandlersTest, ListAllocationsIsSortedAndLeavesOutTheEmptyIdentifier) {
  ReplaceAllocationAl3(
      R"("al3": {"Spec": {"cluster_id": "c1", "agent_ids": ["a2"]}}, "": {"Spec": {"agent_ids": ["a4"]}})");

  const auto reply = server().ListAllocations(As("admin"), {});
  // An ASSERT ends the test here on an error, before the lines below dereference the reply.
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(ListedIDs(*reply), (std::vector<std::string>{"al1", "al2", "al3"}));
  // Index 1 is al2 after sorting. Checking its cluster and agent shows that each spec stays with
  // its own identifier.
  EXPECT_EQ(reply->allocations(1).spec().cluster_id(), "c2");
  EXPECT_EQ(reply->allocations(1).spec().agent_ids(0), "a3");
}

TEST_F(AllocationHandlersTest, GetAllocationAnswersWithTheRequestedIdentifier) {
  yorngrpc::GetAllocationRequest request;
  request.set_allocation_id("al3");
  const auto reply = server().GetAllocation(As("admin"), request);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->allocation().id(), "al3");
  EXPECT_EQ(reply->allocation().spec().cluster_id(), "c1");
  EXPECT_EQ(reply->allocation().spec().agent_ids(0), "a2");
}

// Here al3 exists but has no spec, which separates "is invalid" from the "is unknown" given for
// al9, which has no record at all.
TEST_F(AllocationHandlersTest, GetAllocationRefusals) {
  ReplaceAllocationAl3(R"("al3": {})");
  struct Case {
    std::string allocation;
    Refused refused;
  };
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

// The refused removals run first against one unchanged state, and only then is al3 removed, so the
// final listing shows the effect of that single success.
TEST_F(AllocationHandlersTest, RemoveAllocationRemovesOnlyAnUnusedAllocation) {
  // The record of bob names al2. With him gone, al2 is refused for its two partitions and not for
  // a user, while al1 is still held by alice.
  ASSERT_TRUE(store().DeleteUser(UserID("bob")));
  ASSERT_TRUE(store().DeleteUser(UserID("dave")));
  struct Case {
    std::string allocation;
    Refused refused;
  };
  const Case cases[] = {
      {"al1", {"permission denied: allocation \"al1\" in use by user \"alice\"", &ErrEntityPermissionDenied}},
      {"al2", {"permission denied: allocation \"al2\" has 2 partition(s)", &ErrEntityPermissionDenied}},
      {"al9", {"allocation \"al9\" is unknown", &ErrEntityIsNotFound}},
  };
  // The state is compared as a whole before and after the loop, so a refusal that still changed
  // some other record would be noticed too.
  const std::string before = StateBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allocation);
    yorngrpc::RemoveAllocationRequest request;
    request.set_allocation_id(c.allocation);
    ExpectRefused(server().RemoveAllocation(As("admin"), request), c.refused);
  }
  EXPECT_EQ(StateBytes(), before);

  yorngrpc::RemoveAllocationRequest unused;
  unused.set_allocation_id("al3");
  ASSERT_TRUE(server().RemoveAllocation(As("admin"), unused));
  const auto listed = server().ListAllocations(As("admin"), {});
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(ListedIDs(*listed), (std::vector<std::string>{"al1", "al2"}));
}

// The candidates come back as a4 and then a2, the reverse of sorted order, so a handler that
// sorted them would fail. The matcher on size 4 checks that the request reaches the controller.
TEST_F(AllocationHandlersTest, FindAllocationsListsTheControllersCandidatesInItsOrder) {
  yorngrpc::AllocationSpec first;
  first.add_agent_ids("a4");
  yorngrpc::AllocationSpec second;
  second.add_agent_ids("a2");
  yorngrpc::FindAllocationsRequest request;
  request.set_allocation_size(4);
  EXPECT_CALL(fakes_.controller,
              FindAllocations(::testing::Property(&yorngrpc::FindAllocationsRequest::allocation_size, 4)))
      .WillOnce(::testing::Return(std::vector<yorngrpc::AllocationSpec>{first, second}));
  const auto reply = server().FindAllocations(As("admin"), request);
  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(reply->allocations_size(), 2);
  EXPECT_EQ(reply->allocations(0).agent_ids(0), "a4");
  EXPECT_EQ(reply->allocations(1).agent_ids(0), "a2");
}

// The request gives only an identifier and a size. Cluster c2 and agent a4 can therefore come only
// from the controller's answer, and reading al4 back through GetAllocation shows that this answer
// was stored.
TEST_F(AllocationHandlersTest, CreateAllocationStoresTheAllocationTheControllerChose) {
  yorngrpc::AllocationSpec chosen;
  chosen.set_cluster_id("c2");
  chosen.add_agent_ids("a4");
  EXPECT_CALL(fakes_.controller, CreateAllocation).WillOnce(::testing::Return(chosen));
  yorngrpc::CreateAllocationRequest request;
  request.mutable_requirements()->set_id("al4");
  request.mutable_requirements()->set_size(4);
  ASSERT_TRUE(server().CreateAllocation(As("admin"), request));

  yorngrpc::GetAllocationRequest get;
  get.set_allocation_id("al4");
  const auto stored = server().GetAllocation(As("admin"), get);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->allocation().spec().cluster_id(), "c2");
  EXPECT_EQ(stored->allocation().spec().agent_ids(0), "a4");
}

TEST_F(AllocationHandlersTest, CreateAllocationRefusals) {
  // The explicit allocation has agents but no identifier, and the requirements below have a size
  // but no identifier, so each alternative of the request meets the identifier check.
  yorngrpc::CreateAllocationRequest unnamed_explicit;
  unnamed_explicit.mutable_allocation()->mutable_spec()->add_agent_ids("a4");
  yorngrpc::CreateAllocationRequest unnamed_requirements;
  unnamed_requirements.mutable_requirements()->set_size(4);
  yorngrpc::CreateAllocationRequest taken;
  taken.mutable_allocation()->set_id("al1");
  struct Case {
    std::string name;
    yorngrpc::CreateAllocationRequest request;
    Refused refused;
  };
  const Case cases[] = {
      {"neither alternative", {}, {"create allocation is not implemented", &ErrNotImplemented}},
      {"explicit allocation without identifier", unnamed_explicit, {"allocation \"\" is invalid", &ErrEntityIsInvalid}},
      {"requirements without identifier", unnamed_requirements, {"allocation \"\" is invalid", &ErrEntityIsInvalid}},
  };
  // With zero calls expected, the test also fails if a refusal comes only after the controller was
  // asked.
  EXPECT_CALL(fakes_.controller, CreateAllocation).Times(0);
  const std::string before = StateBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(server().CreateAllocation(As("admin"), c.request), c.refused);
  }
  EXPECT_EQ(StateBytes(), before);
}

// One request is sent twice. The first time the controller refuses, so the storage isn't reached;
// the second time the controller answers and the storage refuses, because al1 already exists.
TEST_F(AllocationHandlersTest, CreateAllocationPassesOnTheRefusalsOfTheControllerAndTheStore) {
  yorngrpc::AllocationSpec chosen;
  chosen.add_agent_ids("a1");
  // The two actions are used up in order, one for each call, so the order of the two
  // CreateAllocation calls below matters.
  EXPECT_CALL(fakes_.controller, CreateAllocation)
      .WillOnce(::testing::Return(Fail(ErrNoFreeAllocationsWithSize(8, ClusterID("c1")))))
      .WillOnce(::testing::Return(chosen));
  yorngrpc::CreateAllocationRequest request;
  request.mutable_allocation()->set_id("al1");
  const std::string before = StateBytes();
  const auto no_room = server().CreateAllocation(As("admin"), request);
  ASSERT_FALSE(no_room);
  EXPECT_EQ(no_room.error().message(), ErrNoFreeAllocationsWithSize(8, ClusterID("c1")).message());
  const auto exists = server().CreateAllocation(As("admin"), request);
  ASSERT_FALSE(exists);
  EXPECT_TRUE(Is(exists.error(), ErrEntityAlreadyExists)) << exists.error().message();
  // Neither kind of refusal may leave a trace, and in particular the existing al1 must not take
  // over the spec with agent a1.
  EXPECT_EQ(StateBytes(), before);
}

TEST_F(AllocationHandlersTest, ListUserAllocationsShowsWhatTheCallersRecordNames) {
  struct Case {
    std::string caller;
    std::vector<std::string> listed;
  };
  // An administrator gets only what its own record names.
  const Case cases[] = {{"alice", {"al1"}}, {"bob", {"al2"}}, {"carol", {}}, {"admin", {}}};
  // An empty list is a successful answer, as for carol, whose record names nothing. It differs
  // from the error expected below for mallory, who has no record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller);
    const auto reply = server().ListUserAllocations(As(c.caller), {});
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(ListedIDs(*reply), c.listed);
  }
  ExpectRefused(server().ListUserAllocations(As("mallory"), {}), {"user \"mallory\" is unknown", &ErrEntityIsNotFound});
}

}  // namespace
}  // namespace qavo::test
