/*
 * Checks the store's partition and user records: which changes are refused and with what message
 * and kind, what look-ups find, and what is logged. Each test starts from the records of the
 * shared fixture, among them partition p1 of al1 in cluster c1, an allocation al2 without
 * partitions, a user u1 listed for al2, and a user admin. Tests add to these through store(), or
 * damage or remove the state file to see how failed reads are told.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text/quote.h"
#include "model/error_kinds.h"
#include "testing/mocks/memory_storage_testing.h"
#include "testing/model/storage_testing.h"

namespace qavo {
namespace {

using test::Allocation;
using test::Partition;
using test::Refusal;
using test::User;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Stored by the fixture before each test, with cluster c1.
const AllocationPartitionID kP1{AllocationID("al1"), PartitionID("p1")};

class PartitionRecordsTest : public test::RecordsTest {};
class UserRecordsTest : public test::RecordsTest {};

// Each row holds a name, a change, the expected message and the expected error kind. The messages
// differ by operation: inserts and the two narrow updates put "can't insert" or "can't update"
// before the cause, while DeletePartition and UpdatePartition give the bare cause.
TEST_F(PartitionRecordsTest, RefusesChangesThatBreakTheRules) {
  const AllocationPartitionID unknown_allocation{AllocationID("al9"), PartitionID("p1")};
  // al2 is stored but has no p1, so these rows get past the allocation and fail on the partition.
  const AllocationPartitionID unknown_partition{AllocationID("al2"), PartitionID("p1")};
  ExpectRefused({
      {"insert empty id",
       [](Storage& s) { return s.InsertPartition({AllocationID("al1"), PartitionID("")}, Partition("c1")); },
       "can't insert partition \"(al1)\": partition \"\" is invalid", &ErrEntityIsInvalid},
      {"insert into unknown allocation",
       [&](Storage& s) { return s.InsertPartition(unknown_allocation, Partition("c1")); },
       "can't insert partition \"p1(al9)\": allocation \"al9\" is unknown", &ErrEntityIsNotFound},
      {"insert existing", [](Storage& s) { return s.InsertPartition(kP1, Partition("c1")); },
       "can't insert partition \"p1(al1)\": partition \"p1\" already exists", &ErrEntityAlreadyExists},
      {"delete from unknown allocation", [&](Storage& s) { return s.DeletePartition(unknown_allocation); },
       "allocation \"al9\" is unknown", &ErrEntityIsNotFound},
      {"delete unknown", [&](Storage& s) { return s.DeletePartition(unknown_partition); },
       "partition \"p1\" is unknown", &ErrEntityIsNotFound},
      {"update unknown", [&](Storage& s) { return s.UpdatePartition(unknown_partition, Partition("c2")); },
       "partition \"p1\" is unknown", &ErrEntityIsNotFound},
      {"update ready state in unknown allocation",
       [&](Storage& s) { return s.UpdatePartitionReadyState(unknown_allocation, yorngrpc::PS_ACTIVE); },
       "can't update partition \"p1(al9)\": allocation \"al9\" is unknown", &ErrEntityIsNotFound},
      {"update relocatable flag of unknown",
       [&](Storage& s) { return s.UpdatePartitionRelocatableFlag(unknown_partition, true); },
       "can't update partition \"p1(al2)\": partition \"p1\" is unknown", &ErrEntityIsNotFound},
  });
}

// A partition is identified by the pair of allocation and partition, so a second p1 is no
// duplicate as long as it lies in another allocation.
TEST_F(PartitionRecordsTest, SamePartitionIdentifierLivesUnderSeveralAllocations) {
  ASSERT_TRUE(store().InsertPartition({AllocationID("al2"), PartitionID("p1")}, Partition("c2")));
  const Result<std::vector<AllocationPartitionID>> keys = store().GetAllocationIDsForPartition(PartitionID("p1"));
  ASSERT_TRUE(keys);
  EXPECT_THAT(*keys, ElementsAre(kP1, AllocationPartitionID{AllocationID("al2"), PartitionID("p1")}));
  // A partition found nowhere gives an empty list, not an error.
  EXPECT_THAT(*store().GetAllocationIDsForPartition(PartitionID("p9")), IsEmpty());

  const Result<AllocatedPartitionStates> all = store().ListAllPartitions();
  ASSERT_TRUE(all);
  // The fixture's p1 of al1 and the p1 just added to al2.
  EXPECT_EQ(all->size(), 2u);
  const Result<AllocatedPartitionStates> in_al2 = store().ListPartitions(AllocationID("al2"));
  ASSERT_TRUE(in_al2);
  ASSERT_EQ(in_al2->size(), 1u);
  EXPECT_EQ(in_al2->begin()->first, (AllocationPartitionID{AllocationID("al2"), PartitionID("p1")}));
}

TEST_F(PartitionRecordsTest, NarrowUpdatesChangeOneFieldOnly) {
  PartitionState stored = Partition("c1", yorngrpc::PS_PENDING);
  // These fields get values of their own so that a narrow update which rebuilt the record, instead
  // of changing one field of it, would lose them and fail the checks below.
  stored.disable_auto_reset = true;
  stored.qcuof_server_version = "2.1.0";
  ASSERT_TRUE(store().UpdatePartition(kP1, stored));
  // The cast puts a bare number in the field; 42 must come back as it went in, with no mapping to
  // another state.
  ASSERT_TRUE(store().UpdatePartitionReadyState(kP1, static_cast<yorngrpc::PartitionReadyState>(42)));
  ASSERT_TRUE(store().UpdatePartitionRelocatableFlag(kP1, true));
  const PartitionState read = store().ListPartitions(AllocationID("al1"))->at(kP1);
  EXPECT_EQ(read.ready_state, 42);
  EXPECT_TRUE(read.disable_auto_reset);
  EXPECT_EQ(read.qcuof_server_version, "2.1.0");
  EXPECT_TRUE(read.relocatable);
  EXPECT_EQ(read.spec->cluster_id(), "c1");

  ASSERT_TRUE(store().DeletePartition(kP1));
  // The allocation outlives its last partition: listing it succeeds and is empty, whereas an
  // unknown allocation is an error.
  EXPECT_THAT(*store().ListPartitions(AllocationID("al1")), IsEmpty());
}

// The listing adds its own context to the message, yet the kind of the cause can still be found
// through the wrapping.
TEST_F(PartitionRecordsTest, ListingOfUnknownAllocationWrapsNotFound) {
  const Result<AllocatedPartitionStates> listed = store().ListPartitions(AllocationID("al9"));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "can't list partitions in allocation \"al9\": allocation \"al9\" is unknown");
  EXPECT_TRUE(Is(listed.error(), ErrEntityIsNotFound));
}

// "partition:cluster" of each record a read of `allocations` finds, in
// order.
Result<std::vector<std::string>> ReadPartitionTexts(Storage& store, const std::vector<AllocationID>& allocations) {
  const Result<StoredPartitionRecords> read = store.ReadPartitionsOf(allocations);
  if (!read) return Fail(read.error());
  std::vector<std::string> texts;
  // The records are pointers, so the texts are copied out while the read is still held.
  for (const auto* record : read->records) {
    texts.push_back(record->first.String() + ":" + record->second.spec->cluster_id());
  }
  return texts;
}

// The result is ordered by partition first and by allocation second, whatever order the
// allocations are asked for in: al2 is named before al1 below, yet p1 of al1 comes first. The
// order is by bytes, so the capital P of P3 (0x50) sorts before every lower-case p (0x70).
TEST_F(PartitionRecordsTest, ReadMergesTheAllocationsInIdentifierOrder) {
  const AllocationPartitionID added[] = {{AllocationID("al2"), PartitionID("p1")},
                                         {AllocationID("al2"), PartitionID("p0")},
                                         {AllocationID("al1"), PartitionID("p2")},
                                         {AllocationID("al1"), PartitionID("P3")}};
  for (const AllocationPartitionID& key : added) {
    // The allocation's name doubles as the cluster, so each text shows where its record came from;
    // only the fixture's p1 shows c1.
    ASSERT_TRUE(store().InsertPartition(key, Partition(key.allocation_id.String())));
  }
  // p1 of al1 (cluster c1) comes before p1 of al2.
  EXPECT_THAT(*ReadPartitionTexts(store(), {AllocationID("al2"), AllocationID("al1")}),
              ElementsAre("P3:al1", "p0:al2", "p1:c1", "p1:al2", "p2:al1"));
  EXPECT_THAT(*ReadPartitionTexts(store(), {AllocationID("al2")}), ElementsAre("p0:al2", "p1:al2"));
  // Asking for no allocations succeeds and finds nothing.
  EXPECT_THAT(*ReadPartitionTexts(store(), {}), IsEmpty());
}

// A caller may hold a read while others change the store. StateFile::Update changes the document
// in place only when no snapshot holds it and otherwise works on a copy, so earlier readers keep
// their values.
TEST_F(PartitionRecordsTest, ReadRecordsStayAsReadWhileTheStoreChanges) {
  const Result<StoredPartitionRecords> read = store().ReadPartitionsOf(std::vector{AllocationID("al1")});
  ASSERT_TRUE(read);
  ASSERT_EQ(read->records.size(), 1U);
  // One change rewrites the record and the next removes it; the pointers read before must show
  // neither.
  ASSERT_TRUE(store().UpdatePartition(kP1, Partition("c2")));
  ASSERT_TRUE(store().DeletePartition(kP1));
  EXPECT_EQ(read->records[0]->first.String(), "p1");
  EXPECT_EQ(read->records[0]->second.spec->cluster_id(), "c1");
}

// A read tells the revision it was read at, the one the store tells until
// the next change; a store in memory tells none.
TEST_F(PartitionRecordsTest, ReadTellsTheRevisionOfTheDocumentItRead) {
  const Result<StoredPartitionRecords> read = store().ReadPartitionsOf(std::vector{AllocationID("al1")});
  ASSERT_TRUE(read);
  EXPECT_NE(read->revision, kNoRevision);
  // Nothing was written since the read, so the revision stands.
  EXPECT_EQ(store().Revision(), read->revision);
  // A successful write gets a new revision even though only one field of one record differs.
  ASSERT_TRUE(store().UpdatePartitionReadyState(kP1, yorngrpc::PS_ACTIVE));
  EXPECT_NE(store().Revision(), read->revision);

  const StoragePtr in_memory = test::NewMemoryStorage(log_.logger());
  // The allocation has to exist, since reading the partitions of an unknown one fails. Its agent
  // list is empty, so no agent or cluster is needed first.
  ASSERT_TRUE(in_memory->InsertAllocation(AllocationID("al1"), Allocation({})));
  EXPECT_EQ(in_memory->ReadPartitionsOf(std::vector{AllocationID("al1")}).value().revision, kNoRevision);
  EXPECT_EQ(in_memory->Revision(), kNoRevision);
}

TEST_F(PartitionRecordsTest, ReadThatFailsNamesTheAllocation) {
  // al1 is stored and al9 is not, so the error must name the one that failed and not simply the
  // first.
  const std::vector<AllocationID> listed = {AllocationID("al1"), AllocationID("al9")};
  const Result<StoredPartitionRecords> unknown = store().ReadPartitionsOf(listed);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "can't list partitions in allocation \"al9\": allocation \"al9\" is unknown");
  EXPECT_TRUE(Is(unknown.error(), ErrEntityIsNotFound));

  // An unclosed brace cannot be parsed, so there is no document to look anything up in, and the
  // error names the first allocation asked for.
  SetState("{");
  const Result<StoredPartitionRecords> unreadable = store().ReadPartitionsOf(listed);
  ASSERT_FALSE(unreadable);
  // Only the start is compared, because the rest is the wording of the parse failure.
  EXPECT_THAT(unreadable.error().message(), ::testing::StartsWith("can't list partitions in allocation \"al1\": "));
}

// The same question gets different answers by role: admin sees p1 in both allocations, u1 only in
// al2, the allocation it is listed for.
TEST_F(PartitionRecordsTest, AdministratorFindsPartitionsEverywhereUsersInTheirAllocations) {
  ASSERT_TRUE(store().InsertPartition({AllocationID("al2"), PartitionID("p1")}, Partition("c2")));
  const AllocationPartitionID in_al2{AllocationID("al2"), PartitionID("p1")};
  EXPECT_THAT(*store().FindAllocatedPartitionsByID(UserID("admin"), PartitionID("p1")), ElementsAre(kP1, in_al2));
  EXPECT_THAT(*store().FindAllocatedPartitionsByID(UserID("u1"), PartitionID("p1")), ElementsAre(in_al2));
  // A known user with no match gets an empty list; only an unknown user is an error.
  EXPECT_THAT(*store().FindAllocatedPartitionsByID(UserID("u1"), PartitionID("p9")), IsEmpty());
  EXPECT_EQ(store().FindAllocatedPartitionsByID(UserID("u9"), PartitionID("p1")).error().message(),
            "user \"u9\" is unknown");
  // An empty user is reported as unknown, not as invalid, just as GetUser does.
  EXPECT_EQ(store().FindAllocatedPartitionsByID(UserID(""), PartitionID("p1")).error().message(),
            "user \"\" is unknown");
}

TEST_F(PartitionRecordsTest, ChangesAndLookUpsLogAtDebugLevelTwo) {
  ::setenv("DEBUG", "2", 1);
  // p2 is inserted, updated and deleted again, so by the time of the look-ups p1 of al1 is the
  // only partition left.
  ASSERT_TRUE(store().InsertPartition({AllocationID("al2"), PartitionID("p2")}, Partition("c2")));
  ASSERT_TRUE(store().UpdatePartition({AllocationID("al2"), PartitionID("p2")}, Partition("c2")));
  ASSERT_TRUE(store().DeletePartition({AllocationID("al2"), PartitionID("p2")}));
  // This succeeds with an empty list, as al2 holds no p1 in this test; what counts is that the
  // look-up is logged.
  ASSERT_TRUE(store().FindAllocatedPartitionsByID(UserID("u1"), PartitionID("p1")));
  ASSERT_TRUE(store().FindAllocatedPartitionsByID(UserID("admin"), PartitionID("p1")));
  ::unsetenv("DEBUG");
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr(R"("ev":"insert_partition","tags":{"component":"storage"},)"
                             R"("detail":{"allocation_id":"al2","partition_id":"p2"}})"));
  EXPECT_THAT(log, HasSubstr(R"("ev":"update_partition")"));
  // The raw string needs the delimiter j because the text itself contains a closing parenthesis
  // followed by a quote, which would end a plain one.
  EXPECT_THAT(log, HasSubstr(R"j("ev":"delete_partition","tags":{"component":"storage"},"detail":{"id":"p2(al2)"}})j"));
  EXPECT_THAT(log, HasSubstr(R"("ev":"ListUserAllocations")"));
  EXPECT_THAT(log, HasSubstr(R"("ev":"FindAllocatedPartitionsByID")"));
  EXPECT_THAT(log, HasSubstr(R"("ev":"GetAllocationIDsForPartition")"));
  // Only the look-up by admin can find p1(al1), as u1 is limited to al2.
  EXPECT_THAT(log, HasSubstr(R"j("partitions":"[p1(al1)]")j"));
}

// InsertUser checks allocations in the order given and UpdateUser after sorting, so {al2, al9,
// al8} is refused over al9 while {al9, al1, al8}, sorted to al1, al8, al9, is refused over al8.
// Only inserts add context before the cause. An empty identifier is invalid to insert or update
// but merely unknown to delete.
TEST_F(UserRecordsTest, RefusesChangesThatBreakTheRules) {
  ExpectRefused({
      {"insert empty id", [](Storage& s) { return s.InsertUser(UserID(""), User(yorngrpc::UR_USER)); },
       "can't insert user \"\": user \"\" is invalid", &ErrEntityIsInvalid},
      {"insert existing", [](Storage& s) { return s.InsertUser(UserID("u1"), User(yorngrpc::UR_USER)); },
       "can't insert user \"u1\": user \"u1\" already exists", &ErrEntityAlreadyExists},
      {"insert with unknown allocations, first in list order",
       [](Storage& s) { return s.InsertUser(UserID("u2"), User(yorngrpc::UR_USER, {"al2", "al9", "al8"})); },
       "can't insert user \"u2\": allocation \"al9\" is unknown", &ErrEntityIsNotFound},
      {"update empty id", [](Storage& s) { return s.UpdateUser(UserID(""), User(yorngrpc::UR_USER)); },
       "user \"\" is invalid", &ErrEntityIsInvalid},
      {"update unknown", [](Storage& s) { return s.UpdateUser(UserID("u9"), User(yorngrpc::UR_USER)); },
       "user \"u9\" is unknown", &ErrEntityIsNotFound},
      {"update with unknown allocations, first in sorted order",
       [](Storage& s) { return s.UpdateUser(UserID("u1"), User(yorngrpc::UR_USER, {"al9", "al1", "al8"})); },
       "allocation \"al8\" is unknown", &ErrEntityIsNotFound},
      {"delete unknown", [](Storage& s) { return s.DeleteUser(UserID("u9")); }, "user \"u9\" is unknown",
       &ErrEntityIsNotFound},
      {"delete empty id", [](Storage& s) { return s.DeleteUser(UserID("")); }, "user \"\" is unknown",
       &ErrEntityIsNotFound},
  });
}

TEST_F(UserRecordsTest, AllocationsAreStoredInByteOrderAndTheHashAsGiven) {
  // The hash holds bytes that are not text: 0xff never occurs in valid UTF-8. The length is passed
  // explicitly, and the stored value must equal this string byte for byte.
  const std::string hash("$2a$10$\x01\xff binary is kept", 23);
  // The allocation must be stored before a user can list it. Its capital A (0x41) sorts before a
  // (0x61), which tells byte order from an order that ignores case.
  ASSERT_TRUE(store().InsertAllocation(AllocationID("Al3"), Allocation({"a2"})));
  ASSERT_TRUE(store().InsertUser(UserID("u2"), User(yorngrpc::UR_USER, {"al2", "Al3", "al1"}, hash)));
  const Result<UserState> user = store().GetUser(UserID("u2"));
  ASSERT_TRUE(user);
  EXPECT_THAT(user->spec->allocation_ids(), ElementsAre("Al3", "al1", "al2"));
  EXPECT_EQ(user->access_key_hash, hash);

  // An update replaces the whole record: role, allocations and hash all change, and Al3 is dropped
  // from the list.
  ASSERT_TRUE(store().UpdateUser(UserID("u2"), User(yorngrpc::UR_ADMIN, {"al2", "al1"}, "other")));
  const Result<UserState> updated = store().GetUser(UserID("u2"));
  EXPECT_THAT(updated->spec->allocation_ids(), ElementsAre("al1", "al2"));
  EXPECT_EQ(updated->access_key_hash, "other");
  EXPECT_TRUE(updated->IsAdmin());
}

TEST_F(UserRecordsTest, GetUserOfEmptyIdentifierDoesNotReadTheFile) {
  // With the file gone, any read fails, so the not-found answer below shows that the identifier
  // was judged without one.
  std::filesystem::remove(path_);
  const Result<UserState> user = store().GetUser(UserID(""));
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(), "user \"\" is unknown");
  EXPECT_TRUE(Is(user.error(), ErrEntityIsNotFound));
  // A usable identifier does need the file, so here the read failure comes through, under the
  // context that GetUser shares with ListUsers.
  EXPECT_EQ(store().GetUser(UserID("u1")).error().message(), "can't list users: file doesn't exist: " + Quote(path_));
}

TEST_F(UserRecordsTest, DeleteIgnoresRoleAndAllocations) {
  // Still listed for al2, which does not stand in the way.
  ASSERT_TRUE(store().DeleteUser(UserID("u1")));
  // No administrator needs to remain: the last user can go too.
  ASSERT_TRUE(store().DeleteUser(UserID("admin")));
  EXPECT_THAT(*store().ListUsers(), IsEmpty());
  // With u1 gone, nothing holds al2 any more.
  EXPECT_TRUE(store().DeleteAllocation(AllocationID("al2")));
}

}  // namespace
}  // namespace qavo
