/*
 * Checks the store's rules for agent and cluster records: which inserts, deletes and renames are
 * refused, with which message and error kind, and which go through. The record tests start from
 * the records their base fixture provides and look at the store again through its list operations.
 * Renames get special care, since they leave the references in other records as they were, which
 * changes what a later delete is refused for. The last test takes the state file away and compares
 * the messages of agent, cluster, allocation, partition and user operations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/text/quote.h"
#include "model/error_kinds.h"
#include "testing/model/storage_testing.h"

namespace qavo {
namespace {

using test::Agent;
using test::Cluster;
using test::Refusal;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The record tests count on agents a1 to a5, clusters c1 and c2, allocations al1 and al2 and
// partition p1 being stored already. Agent a5 belongs to no cluster, which makes it the one to
// build new clusters from.
class AgentRecordsTest : public test::RecordsTest {};
class ClusterRecordsTest : public test::RecordsTest {};
// Needs no particular records, because its test removes the state file before the first operation.
class ReadFailureTest : public test::StoreTest {};

TEST_F(AgentRecordsTest, RefusesChangesThatBreakTheRules) {
  // Each row holds a name, the operation, the message and the error kind. Messages nest: the
  // operation's own text comes first, then the reason. The row that renames a9 onto a1 breaks two
  // rules at once, as a9 is unknown and a1 exists; its message shows that the new name is checked
  // first. The address row uses h2 with port 1, which a2 already has.
  ExpectRefused({
      {"insert blank id", [](Storage& s) { return s.InsertAgent(AgentID(" \t"), Agent("h9", 9)); },
       "can't insert agent \" \\t\": agent \" \\t\" is invalid", &ErrEntityIsInvalid},
      {"insert existing", [](Storage& s) { return s.InsertAgent(AgentID("a1"), Agent("h9", 9)); },
       "can't insert agent \"a1\": agent \"a1\" already exists", &ErrEntityAlreadyExists},
      {"insert same address", [](Storage& s) { return s.InsertAgent(AgentID("a9"), Agent("h2", 1)); },
       "can't insert agent \"a9\": agent with the same host:port already exists: \"a2\"", &ErrEntityAlreadyExists},
      {"delete unknown", [](Storage& s) { return s.DeleteAgent(AgentID("a9")); },
       "can't remove agent \"a9\": agent \"a9\" is unknown", &ErrEntityIsNotFound},
      {"delete agent of a cluster", [](Storage& s) { return s.DeleteAgent(AgentID("a2")); },
       "can't remove agent \"a2\": invalid argument: agent \"a2\" already exists in the cluster \"c1\"",
       &ErrInvalidArgument},
      {"rename onto existing, current unknown", [](Storage& s) { return s.RenameAgent(AgentID("a9"), AgentID("a1")); },
       "can't rename agent \"a9\" to \"a1\": agent \"a1\" already exists", &ErrEntityAlreadyExists},
      {"rename unknown", [](Storage& s) { return s.RenameAgent(AgentID("a9"), AgentID("a8")); },
       "can't rename agent \"a9\" to \"a8\": agent \"a9\" is unknown", &ErrEntityIsNotFound},
  });
}

// Only the inner reason gives the error its kind. A caller that wants to recognise a refused
// insert has to test for the reason, not for the "cannot be inserted" kind.
TEST_F(AgentRecordsTest, OuterMessageNamesItsKindWithoutBeingOfIt) {
  const Result<void> inserted = store().InsertAgent(AgentID("a1"), Agent("h9", 9));
  ASSERT_FALSE(inserted);
  EXPECT_TRUE(Is(inserted.error(), ErrEntityAlreadyExists));
  EXPECT_FALSE(Is(inserted.error(), ErrEntityCannotBeInserted));
}

TEST_F(AgentRecordsTest, InsertKeepsTheIdentifierAsGivenAndOtherPortsOfAHost) {
  // The leading space is part of the identifier and is not trimmed; only a wholly blank one is
  // refused. Host h1 is already used by a1, but an address is host and port together, so port 2
  // makes it a new one.
  ASSERT_TRUE(store().InsertAgent(AgentID(" a6"), Agent("h1", 2)));
  const Result<AgentStates> agents = store().ListAgents();
  ASSERT_TRUE(agents);
  ASSERT_TRUE(agents->contains(AgentID(" a6")));
  EXPECT_EQ(agents->at(AgentID(" a6")).spec->port(), 2u);
  // The five agents stored at the start and the new one.
  EXPECT_EQ(agents->size(), 6u);
}

TEST_F(AgentRecordsTest, AgentOfAClusterCanBeDeletedOnceTheClusterIsGone) {
  ASSERT_TRUE(store().InsertCluster(ClusterID("c3"), Cluster({"a5"})));
  // Membership in c3 alone blocks the delete; a5 is in no other cluster, so removing c3 frees it
  // again.
  EXPECT_TRUE(Is(store().DeleteAgent(AgentID("a5")).error(), ErrInvalidArgument));
  ASSERT_TRUE(store().DeleteCluster(ClusterID("c3")));
  ASSERT_TRUE(store().DeleteAgent(AgentID("a5")));
  EXPECT_FALSE(store().ListAgents()->contains(AgentID("a5")));
}

// The record moves to the new key with its contents, while c1 and al1 go on naming a1, which is
// then no longer stored. Whoever renames an agent has to deal with such references separately.
TEST_F(AgentRecordsTest, RenameMovesTheRecordAndChangesNoReference) {
  ASSERT_TRUE(store().RenameAgent(AgentID("a1"), AgentID("a1-new")));
  const Result<AgentStates> agents = store().ListAgents();
  EXPECT_FALSE(agents->contains(AgentID("a1")));
  EXPECT_EQ(agents->at(AgentID("a1-new")).spec->host(), "h1");
  EXPECT_EQ(store().ListClusters()->at(ClusterID("c1")).spec->qcu_link_domains(0).qcus(0).agent_id(), "a1");
  EXPECT_EQ(store().ListAllocations()->at(AllocationID("al1")).spec->agent_ids(0), "a1");
}

TEST_F(ClusterRecordsTest, RefusesChangesThatBreakTheRules) {
  // In the row with a5 and a4, a5 is free and a4 belongs to c2: one taken agent refuses the whole
  // insert. Cluster c1 has both a partition and allocated agents, and its message names the
  // partition, so partitions are checked before allocations; c2 is refused for its allocated agent
  // a3. The row for the partition names no error kind.
  ExpectRefused({
      {"insert empty id", [](Storage& s) { return s.InsertCluster(ClusterID(""), Cluster({})); },
       "can't insert cluster \"\": cluster \"\" is invalid", &ErrEntityIsInvalid},
      {"insert existing", [](Storage& s) { return s.InsertCluster(ClusterID("c1"), Cluster({})); },
       "can't insert cluster \"c1\": cluster \"c1\" already exists", &ErrEntityAlreadyExists},
      {"insert with an agent of another cluster",
       [](Storage& s) { return s.InsertCluster(ClusterID("c3"), Cluster({"a5", "a4"})); },
       "can't insert cluster \"c3\": invalid argument: agent \"a4\" already exists in the cluster \"c2\"",
       &ErrInvalidArgument},
      {"delete unknown", [](Storage& s) { return s.DeleteCluster(ClusterID("c9")); },
       "can't remove cluster \"c9\": cluster \"c9\" is unknown", &ErrEntityIsNotFound},
      {"delete cluster of a partition", [](Storage& s) { return s.DeleteCluster(ClusterID("c1")); },
       "can't remove cluster \"c1\": partition \"p1\" exists in the cluster \"c1\"", nullptr},
      {"delete cluster with allocated agents", [](Storage& s) { return s.DeleteCluster(ClusterID("c2")); },
       "can't remove cluster \"c2\": invalid argument: agent \"a3\" already exists in the allocation \"al2\" in "
       "cluster \"c2\"",
       &ErrInvalidArgument},
      {"rename onto existing", [](Storage& s) { return s.RenameCluster(ClusterID("c9"), ClusterID("c1")); },
       "can't rename cluster \"c9\" to \"c1\": cluster \"c1\" already exists", &ErrEntityAlreadyExists},
      {"rename unknown", [](Storage& s) { return s.RenameCluster(ClusterID("c9"), ClusterID("c8")); },
       "can't rename cluster \"c9\" to \"c8\": cluster \"c9\" is unknown", &ErrEntityIsNotFound},
  });
}

// An insert checks whether an agent belongs to another cluster, not whether it is stored, so the
// unknown "ghost" is accepted and kept.
TEST_F(ClusterRecordsTest, InsertTakesAgentsThatAreNotStored) {
  ASSERT_TRUE(store().InsertCluster(ClusterID("c3"), Cluster({"ghost", "a5"})));
  const Result<ClusterStates> clusters = store().ListClusters();
  ASSERT_TRUE(clusters);
  EXPECT_EQ(clusters->at(ClusterID("c3")).spec->qcu_link_domains(0).qcus(0).agent_id(), "ghost");
}

TEST_F(ClusterRecordsTest, ClusterIsFreeToDeleteOnceNothingRefersToIt) {
  // Both p1 and the agents allocated in al1 hold c1 back, so both have to go before the cluster
  // can. Of the two clusters, c2 is then left.
  ASSERT_TRUE(store().DeletePartition({AllocationID("al1"), PartitionID("p1")}));
  ASSERT_TRUE(store().DeleteAllocation(AllocationID("al1")));
  ASSERT_TRUE(store().DeleteCluster(ClusterID("c1")));
  const Result<ClusterStates> clusters = store().ListClusters();
  ASSERT_TRUE(clusters);
  EXPECT_EQ(clusters->size(), 1u);
}

// As with agents, only the key changes: the allocation and the partition still name c1.
TEST_F(ClusterRecordsTest, RenameMovesTheRecordAndChangesNoReference) {
  ASSERT_TRUE(store().RenameCluster(ClusterID("c1"), ClusterID("c1-new")));
  const Result<ClusterStates> clusters = store().ListClusters();
  EXPECT_FALSE(clusters->contains(ClusterID("c1")));
  EXPECT_TRUE(clusters->contains(ClusterID("c1-new")));
  EXPECT_EQ(store().ListAllocations()->at(AllocationID("al1")).spec->cluster_id(), "c1");
  EXPECT_EQ(store().ListAllPartitions()->begin()->second.spec->cluster_id(), "c1");
  // The partition still names the old identifier, which no longer blocks
  // the renamed cluster's removal; its agents in al1 still do.
  EXPECT_THAT(store().DeleteCluster(ClusterID("c1-new")).error().message(),
              HasSubstr("agent \"a1\" already exists in the allocation \"al1\""));
}

// Every operation puts its own message around the errors of reading the
// file, as around those of its checks.
TEST_F(ReadFailureTest, ErrorsComeInsideEachOperationsMessage) {
  std::filesystem::remove(path_);
  // The reason shared by all rows below. Where a row expects this text alone, the operation passes
  // the read error on without words of its own; a change that adds some has to change the row too.
  const std::string missing = "file doesn't exist: " + Quote(path_);
  // Built with the allocation first but written the other way round in messages, as "p1(al1)".
  const AllocationPartitionID p1{AllocationID("al1"), PartitionID("p1")};
  struct Case {
    std::function<Result<void>()> operation;
    std::string message;
  };
  // Drops the value of a result of any type, so that listing operations fit the one function type
  // of the table.
  const auto status = [](const auto& result) -> Result<void> {
    if (!result) return Fail(result.error());
    return {};
  };
  // GetUser answers with the text of listing users, and Migrate with that of reading the version:
  // the message comes from the step that failed, not from the operation called.
  const Case kCases[] = {
      {[&] { return store().DeleteAgent(AgentID("a1")); }, "can't remove agent \"a1\": " + missing},
      {[&] { return store().RenameAgent(AgentID("a1"), AgentID("b")); },
       "can't rename agent \"a1\" to \"b\": " + missing},
      {[&] { return status(store().ListAgents()); }, "can't list agents: " + missing},
      {[&] { return store().InsertCluster(ClusterID("c"), {}); }, "can't insert cluster \"c\": " + missing},
      {[&] { return store().DeleteCluster(ClusterID("c")); }, "can't remove cluster \"c\": " + missing},
      {[&] { return store().RenameCluster(ClusterID("c"), ClusterID("d")); },
       "can't rename cluster \"c\" to \"d\": " + missing},
      {[&] { return status(store().ListClusters()); }, "can't list clusters: " + missing},
      {[&] { return store().InsertAllocation(AllocationID("al"), {}); }, "can't insert allocation \"al\": " + missing},
      {[&] { return store().DeleteAllocation(AllocationID("al")); }, missing},
      {[&] { return store().UpdateAllocation(AllocationID("al"), {}, {}); },
       "can't update allocation \"al\": " + missing},
      {[&] { return status(store().ListAllocations()); }, "can't list allocations: " + missing},
      {[&] { return status(store().ListUserAllocations(UserID("u1"))); },
       "can't list allocations for user \"u1\": " + missing},
      {[&] { return store().InsertPartition(p1, {}); }, "can't insert partition \"p1(al1)\": " + missing},
      {[&] { return store().DeletePartition(p1); }, missing},
      {[&] { return store().UpdatePartition(p1, {}); }, missing},
      {[&] { return store().UpdatePartitionReadyState(p1, yorngrpc::PS_ACTIVE); },
       "can't update partition \"p1(al1)\": " + missing},
      {[&] { return store().UpdatePartitionRelocatableFlag(p1, true); },
       "can't update partition \"p1(al1)\": " + missing},
      {[&] { return status(store().ListPartitions(AllocationID("al1"))); },
       "can't list partitions in allocation \"al1\": " + missing},
      {[&] { return status(store().ListAllPartitions()); }, "can't list partitions: " + missing},
      {[&] { return status(store().GetAllocationIDsForPartition(PartitionID("p1"))); }, missing},
      {[&] { return status(store().FindAllocatedPartitionsByID(UserID("u1"), PartitionID("p1"))); }, missing},
      {[&] { return store().InsertUser(UserID("u"), {}); }, "can't insert user \"u\": " + missing},
      {[&] { return store().UpdateUser(UserID("u"), {}); }, missing},
      {[&] { return store().DeleteUser(UserID("u")); }, missing},
      {[&] { return status(store().ListUsers()); }, "can't list users: " + missing},
      {[&] { return status(store().GetUser(UserID("u"))); }, "can't list users: " + missing},
      {[&] { return status(store().Migrate(6)); }, "failed to get version: " + missing},
  };
  for (const Case& c : kCases) {
    const Result<void> result = c.operation();
    // An operation that succeeds ends the test here, since there is no error to look at; its
    // expected message tells which row it was. A wrong message does not stop the remaining rows.
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().message(), c.message);
  }
  // None of the failures may be logged as a failed update of the storage, although many of the
  // operations are changes.
  EXPECT_EQ(CountLogged("Can't update storage"), 0);
}

}  // namespace
}  // namespace qavo
