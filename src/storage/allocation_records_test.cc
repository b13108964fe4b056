/*
 * Checks how the store inserts, updates, deletes and lists allocations: which changes it refuses
 * and with what error, and what an accepted change leaves behind. The tests start from records the
 * shared fixture supplies and make their changes through store(). They then look at what the list
 * calls return or at the JSON text from StateBytes(), which also shows differences the typed
 * results hide, such as null against an empty list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "model/error_kinds.h"
#include "testing/model/storage_testing.h"

namespace qavo {
namespace {

using test::Allocation;
using test::Refusal;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The expected values rest on these records: al1 holds a1 in cluster c1 and has one partition; al2
// holds a3 in c2 and is listed for user u1. Agents a2 (of c1) and a4 (of c2) are in no allocation,
// and a5 belongs to no cluster. Changing any of them in the fixture changes the results here.
class AllocationRecordsTest : public test::RecordsTest {
 protected:
  // Keeps the stored order, so a test can tell where an added agent landed. The ids are copied out
  // because the listing they belong to ends with this function. EXPECT_TRUE is used since gtest's
  // ASSERT_ macros cannot appear in a function that returns a value.
  std::vector<std::string> StoredAgents(const std::string& allocation) {
    const Result<AllocationStates> allocations = store().ListAllocations();
    EXPECT_TRUE(allocations);
    const auto& ids = allocations->at(AllocationID(allocation)).spec->agent_ids();
    return {ids.begin(), ids.end()};
  }
};

// The first agent listed settles the cluster the others must belong to: with a2 of c1 before a4 of
// c2, it is a4 that is refused. An update looks for the agents to remove in the list as stored,
// before its additions, so adding and removing a2 in one call fails with a2 unknown.
TEST_F(AllocationRecordsTest, RefusesChangesThatBreakTheRules) {
  // Each row gives a name, the change, the full message and the error kind. Insert and update put
  // "can't ..." before the cause, while delete reports the cause alone. A taken allocation id is
  // ErrEntityAlreadyExists, but an agent that is already allocated is ErrInvalidArgument.
  ExpectRefused({
      {"insert empty id", [](Storage& s) { return s.InsertAllocation(AllocationID(""), Allocation({})); },
       "can't insert allocation \"\": allocation \"\" is invalid", &ErrEntityIsInvalid},
      {"insert existing", [](Storage& s) { return s.InsertAllocation(AllocationID("al1"), Allocation({})); },
       "can't insert allocation \"al1\": allocation \"al1\" already exists", &ErrEntityAlreadyExists},
      {"insert unknown agent", [](Storage& s) { return s.InsertAllocation(AllocationID("al3"), Allocation({"a9"})); },
       "can't insert allocation \"al3\": agent \"a9\" is unknown", &ErrEntityIsNotFound},
      {"insert agent of no cluster",
       [](Storage& s) { return s.InsertAllocation(AllocationID("al3"), Allocation({"a5"})); },
       "can't insert allocation \"al3\": agent \"a5\" is unknown in the cluster \"\"", &ErrEntityIsNotFound},
      {"insert agents of two clusters",
       [](Storage& s) { return s.InsertAllocation(AllocationID("al3"), Allocation({"a2", "a4"})); },
       "can't insert allocation \"al3\": agent \"a4\" is unknown in the cluster \"c1\"", &ErrEntityIsNotFound},
      {"insert allocated agent",
       [](Storage& s) { return s.InsertAllocation(AllocationID("al3"), Allocation({"a2", "a1"})); },
       "can't insert allocation \"al3\": invalid argument: agent \"a1\" already exists in the allocation \"al1\" in "
       "cluster \"c1\"",
       &ErrInvalidArgument},
      {"delete unknown", [](Storage& s) { return s.DeleteAllocation(AllocationID("al9")); },
       "allocation \"al9\" is unknown", &ErrEntityIsNotFound},
      {"delete allocation of a user", [](Storage& s) { return s.DeleteAllocation(AllocationID("al2")); },
       "permission denied: allocation \"al2\" in use by user \"u1\"", &ErrEntityPermissionDenied},
      {"delete allocation with partitions", [](Storage& s) { return s.DeleteAllocation(AllocationID("al1")); },
       "permission denied: allocation \"al1\" has 1 partition(s)", &ErrEntityPermissionDenied},
      {"update unknown", [](Storage& s) { return s.UpdateAllocation(AllocationID("al9"), {}, {}); },
       "can't update allocation \"al9\": allocation \"al9\" is unknown", &ErrEntityIsNotFound},
      {"update adding an agent already in it",
       [](Storage& s) { return s.UpdateAllocation(AllocationID("al1"), {AgentID("a1")}, {}); },
       "can't update allocation \"al1\": invalid argument: agent \"a1\" already exists in the allocation \"al1\" in "
       "cluster \"c1\"",
       &ErrInvalidArgument},
      {"update adding and removing one agent",
       [](Storage& s) { return s.UpdateAllocation(AllocationID("al1"), {AgentID("a2")}, {AgentID("a2")}); },
       "can't update allocation \"al1\": agent \"a2\" is unknown", &ErrEntityIsNotFound},
      {"update removing an agent not in it",
       [](Storage& s) { return s.UpdateAllocation(AllocationID("al1"), {}, {AgentID("a1"), AgentID("a3")}); },
       "can't update allocation \"al1\": agent \"a3\" is unknown", &ErrEntityIsNotFound},
  });
}

// The cluster comes from the agents, not from the caller: "given" is replaced by c1, the cluster
// of a2.
TEST_F(AllocationRecordsTest, InsertSetsTheAgentsClusterAndAnEmptyPartitionTable) {
  ASSERT_TRUE(store().InsertAllocation(AllocationID("al3"), Allocation({"a2"}, "given")));
  ASSERT_TRUE(store().InsertAllocation(AllocationID("al4"), Allocation({"a4"})));
  const Result<AllocationStates> allocations = store().ListAllocations();
  ASSERT_TRUE(allocations);
  EXPECT_EQ(allocations->at(AllocationID("al3")).spec->cluster_id(), "c1");
  EXPECT_EQ(allocations->at(AllocationID("al4")).spec->cluster_id(), "c2");
  // Success with no entries shows that the insert made a partition table; for an allocation
  // without one this call fails, as the delete test expects.
  const Result<AllocatedPartitionStates> partitions = store().ListPartitions(AllocationID("al3"));
  ASSERT_TRUE(partitions) << partitions.error().message();
  EXPECT_THAT(*partitions, IsEmpty());
}

// With no agent to take a cluster from, the caller's "c1" is dropped as well and the field is
// stored empty.
TEST_F(AllocationRecordsTest, InsertWithoutAgentsHasNoCluster) {
  ASSERT_TRUE(store().InsertAllocation(AllocationID("al3"), Allocation({}, "c1")));
  EXPECT_EQ(store().ListAllocations()->at(AllocationID("al3")).spec->cluster_id(), "");
  // The match includes tabs and line breaks, so it depends on the exact layout of the written
  // file. An insert without agents writes null here, whereas an update that removes the last agent
  // writes [].
  EXPECT_THAT(StateBytes(), HasSubstr("\"al3\": {\n\t\t\t\"Spec\": {\n\t\t\t\t\"cluster_id\": \"\",\n"
                                      "\t\t\t\t\"agent_ids\": null\n"));
}

// Inserts its own allocation first, because al1 and al2 are both refused for deletion.
TEST_F(AllocationRecordsTest, DeleteRemovesTheRecordAndItsPartitionTable) {
  ASSERT_TRUE(store().InsertAllocation(AllocationID("al3"), Allocation({"a2"})));
  ASSERT_TRUE(store().DeleteAllocation(AllocationID("al3")));
  EXPECT_FALSE(store().ListAllocations()->contains(AllocationID("al3")));
  EXPECT_TRUE(Is(store().ListPartitions(AllocationID("al3")).error(), ErrEntityIsNotFound));
  // Searching the whole text catches a leftover under any section, not just the two the list calls
  // read.
  EXPECT_THAT(StateBytes(), ::testing::Not(HasSubstr("al3")));
}

// ElementsAre compares order too: [a1] plus a2 gives [a1, a2]; adding a4 and removing a1 in one
// call then gives [a2, a4].
TEST_F(AllocationRecordsTest, UpdateAddsAfterAndRemovesTheFirstOccurrence) {
  ASSERT_TRUE(store().UpdateAllocation(AllocationID("al1"), {AgentID("a2")}, {}));
  EXPECT_THAT(StoredAgents("al1"), ElementsAre("a1", "a2"));
  // The added agents' cluster is not compared with the allocation's.
  ASSERT_TRUE(store().UpdateAllocation(AllocationID("al1"), {AgentID("a4")}, {AgentID("a1")}));
  EXPECT_THAT(StoredAgents("al1"), ElementsAre("a2", "a4"));
  // The cluster set at insertion stays, even though a4 belongs to c2.
  EXPECT_EQ(store().ListAllocations()->at(AllocationID("al1")).spec->cluster_id(), "c1");
}

TEST_F(AllocationRecordsTest, UpdateThatRemovesEveryAgentStoresAnEmptyList) {
  ASSERT_TRUE(store().UpdateAllocation(AllocationID("al2"), {}, {AgentID("a3")}));
  EXPECT_THAT(StateBytes(), HasSubstr("\"al2\": {\n\t\t\t\"Spec\": {\n\t\t\t\t\"cluster_id\": \"c2\",\n"
                                      "\t\t\t\t\"agent_ids\": []\n"));
}

// A role grants nothing here: admin gets an empty list, not every allocation. An unknown user is
// an error, so callers can tell it from a user with no allocations.
TEST_F(AllocationRecordsTest, UserAllocationsAreThoseListedForTheUserWhateverTheRole) {
  const Result<AllocationStates> mine = store().ListUserAllocations(UserID("u1"));
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ(mine->at(AllocationID("al2")).spec->cluster_id(), "c2");

  const Result<AllocationStates> administrator = store().ListUserAllocations(UserID("admin"));
  ASSERT_TRUE(administrator);
  EXPECT_THAT(*administrator, IsEmpty());

  const Result<AllocationStates> unknown = store().ListUserAllocations(UserID("u9"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "user \"u9\" is unknown");
}

// The state names "gone" for u1 but holds no such allocation. The id must still appear in the
// listing, with no spec, so code that walks a user's allocations has to check spec before using
// it.
TEST_F(AllocationRecordsTest, UserAllocationThatIsNotStoredIsListedWithoutDefinition) {
  SetState(R"({"Users": {"u1": {"Spec": {"allocation_ids": ["gone"]}}}})");
  const Result<AllocationStates> allocations = store().ListUserAllocations(UserID("u1"));
  ASSERT_TRUE(allocations);
  ASSERT_TRUE(allocations->contains(AllocationID("gone")));
  EXPECT_FALSE(allocations->at(AllocationID("gone")).spec);
}

}  // namespace
}  // namespace qavo
