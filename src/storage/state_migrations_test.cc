/*
 * Runs the migration steps on small JSON documents and on fixture files, mostly through the
 * store's Migrate and once straight from the path table. SetState loads the raw text, and
 * StateBytes returns what is stored afterwards, so a successful step is checked together with the
 * exact layout of its output. The refusal and failure cases compare with the input text instead,
 * to show that nothing was rewritten.
 */
#include "storage/state_migrations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/in_memory_state.h"
#include "storage/json_storage.h"
#include "storage/state_file_reader.h"
#include "testing/model/storage_testing.h"

namespace qavo {
namespace {

using test::TestData;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class MigrationTest : public test::StoreTest {};

// The fixtures form one chain: migration_v2.json brought forward step by
// step gives migration_v3.json to migration_v6.json.
TEST_F(MigrationTest, EachStepBringsAFileOfItsSourceVersionForward) {
  struct Case {
    const char* source;
    std::uint32_t target;
    const char* expected;
    std::vector<std::string> warnings;
  };
  // Warnings are compared as whole vectors, so their order counts: users first, then partitions,
  // then allocations, as the step from 5 to 6 reports them.
  const Case kCases[] = {
      {"migration_v2.json", 3, "migration_v3.json", {}},
      {"migration_v3.json", 4, "migration_v4.json", {}},
      {"migration_v4.json", 5, "migration_v5.json", {}},
      {"migration_v5.json",
       6,
       "migration_v6.json",
       {"remove user \"u1\" from existing allocations",
        "existing partition \"p2\" in allocation \"old\" has been deleted",
        "existing allocation \"old\" has been deleted"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.source);
    // Every row loads its own source file instead of building on the previous result, so a
    // mismatch points to a single step.
    SetState(TestData(c.source));
    const Result<std::vector<std::string>> warnings = store().Migrate(c.target);
    ASSERT_TRUE(warnings) << warnings.error().message();
    EXPECT_EQ(*warnings, c.warnings);
    EXPECT_EQ(StateBytes(), TestData(c.expected));
  }
}

// Two different refusals are pinned down. A target more than one version ahead, such as 5 to 7, is
// told that migration goes one version at a time; the same version, a lower one, or a next version
// without a table entry, such as 6 to 7, is told that no path exists. In the last row, adding one
// to the largest 32-bit value wraps round to 0, and that target must still be refused.
TEST_F(MigrationTest, RefusesAnythingButOneVersionForwardAlongThePaths) {
  struct Case {
    std::uint32_t stored;
    std::uint32_t target;
    std::string message;
  };
  const Case kCases[] = {
      {5, 7, "cannot migrate from version 5 to 7. Only supports migration of one version at a time."},
      {2, 6, "cannot migrate from version 2 to 6. Only supports migration of one version at a time."},
      {6, 6, "there is no migration path defined for version 6 -> 6"},
      {6, 7, "there is no migration path defined for version 6 -> 7"},
      {1, 2, "there is no migration path defined for version 1 -> 2"},
      {5, 4, "there is no migration path defined for version 5 -> 4"},
      {3, 3, "there is no migration path defined for version 3 -> 3"},
      {4294967295u, 0, "there is no migration path defined for version 4294967295 -> 0"},
  };
  for (const Case& c : kCases) {
    const std::string state = "{\"Version\": " + std::to_string(c.stored) + "}";
    SetState(state);
    const Result<std::vector<std::string>> warnings = store().Migrate(c.target);
    ASSERT_FALSE(warnings) << c.message;
    EXPECT_EQ(warnings.error().message(), c.message);
    // The input is on one line without the tabs the writer would produce, so equality also shows
    // that the file was not written again.
    EXPECT_EQ(StateBytes(), state);
  }
}

// Calls the steps directly, without Migrate choosing one that fits, to reach their own version
// check. With `from` 2 the document is at 3, and the message must name 2, 3 and the current
// version 3.
TEST_F(MigrationTest, StepRefusesADocumentOfAnotherVersion) {
  const MigrationPaths& paths = StateMigrationPaths();
  for (const std::uint32_t from : {2u, 3u, 4u, 5u}) {
    StateDocument document;
    document.version = from + 1;
    auto state = std::make_unique<InMemoryState>(document);
    // Taken before the pointer is moved into the store, because a step needs both the store and
    // its source. The reference is valid as long as `store` lives.
    InMemoryState& in_memory = *state;
    JsonStorage store(std::move(state), log_.logger());
    const Result<std::vector<std::string>> warnings = paths.at(from).at(from + 1)(store, in_memory);
    ASSERT_FALSE(warnings);
    EXPECT_EQ(warnings.error().message(), "can only use this function to migrate from version " + std::to_string(from) +
                                              " to " + std::to_string(from + 1) + ". Current storage version " +
                                              std::to_string(from + 1));
    EXPECT_EQ(document.version, from + 1);
  }
}

TEST_F(MigrationTest, EmptyFileChangesOnlyItsVersion) {
  SetState("{\"Version\": 2}");
  ASSERT_TRUE(store().Migrate(3));
  std::string expected = TestData("new_state.json");
  // Turns the expected text of a new store into one of version 3 by replacing the first '6' in the
  // fixture, so the version digit has to come before any other 6 in that file.
  expected.replace(expected.find('6'), 1, "3");
  EXPECT_EQ(StateBytes(), expected);
}

// Agent a1 has to be stored even though its record is empty, because inserting an allocation fails
// on an agent the store does not know. Cluster c1 has one agent and c2 has no spec, which covers a
// filled and an empty allocation.
TEST_F(MigrationTest, FileWithoutUsersAllocationsOrPartitionsMigratesWithoutWarnings) {
  SetState(R"({"Version": 5, "Agents": {"a1": {}},
               "Clusters": {"c1": {"Spec": {"qcu_link_domains": [{"qcus": [{"agent_id": "a1"}]}]}}, "c2": {}}})");
  const Result<std::vector<std::string>> warnings = store().Migrate(6);
  ASSERT_TRUE(warnings) << warnings.error().message();
  EXPECT_THAT(*warnings, IsEmpty());
  const Result<AllocationStates> allocations = store().ListAllocations();
  ASSERT_TRUE(allocations);
  EXPECT_THAT(allocations->at(AllocationID("c1")).spec->agent_ids(), ElementsAre("a1"));
  // A cluster without agents gets an empty allocation, of no cluster.
  EXPECT_EQ(allocations->at(AllocationID("c2")).spec->cluster_id(), "");
  EXPECT_TRUE(allocations->at(AllocationID("c2")).spec_empty_lists.Contains("agent_ids"));
}

// A step that fails half-way, after it has deleted and moved records, leaves
// the file exactly as it was: the partitions of the unnamed allocation are
// not lost, the version stays, the step can run again once the cause is
// mended.
TEST_F(MigrationTest, FailedStepLeavesTheFileByteForByteAsItWas) {
  struct Case {
    const char* name;
    std::string state;
    std::string message;
  };
  const std::string kAgents = R"("Agents": {"a1": {"Spec": {"host": "h1"}}, "a2": {"Spec": {"host": "h2"}}},)";
  // The rows stop the step at different points. In the first, u1 is released, p2 and allocation
  // old are deleted, allocation c1 is created and p1 is moved before p9 fails for want of an
  // allocation named ghost. The second stops when c1 is deleted to change its topology, and the
  // third when allocation c1 is inserted with the unknown agent a9; in both, p1 has already been
  // taken out.
  const Case kCases[] = {
      {"partition of a cluster that does not exist", R"({"Version": 5, )" + kAgents + R"(
         "Clusters": {"c1": {"Spec": {"qcu_link_domains": [{"qcus": [{"agent_id": "a1"}]}]}}},
         "Partitions": {"": {"p1": {"Spec": {"cluster_id": "c1"}}, "p9": {"Spec": {"cluster_id": "ghost"}}},
                        "old": {"p2": {"Spec": {"cluster_id": "c1"}}}},
         "Allocations": {"": {"Spec": {}}, "old": {"Spec": {"cluster_id": "c1", "agent_ids": ["a1"]}}},
         "Users": {"u1": {"Spec": {"allocation_ids": ["old"]}}}})",
       "can't insert partition \"p9(ghost)\": allocation \"ghost\" is unknown"},
      {"looped cluster whose agent the unnamed allocation holds", R"({"Version": 5, )" + kAgents + R"(
         "Clusters": {"c1": {"Spec": {"topology": 1, "qcu_link_domains": [{"qcus": [{"agent_id": "a1"}]}]}}},
         "Partitions": {"": {"p1": {"Spec": {"cluster_id": "c1"}}}},
         "Allocations": {"": {"Spec": {"agent_ids": ["a1"]}}}})",
       "can't remove cluster \"c1\": invalid argument: agent \"a1\" already exists in the allocation \"\" in cluster "
       "\"c1\""},
      {"cluster naming an agent that is not stored", R"({"Version": 5, )" + kAgents + R"(
         "Clusters": {"c1": {"Spec": {"qcu_link_domains": [{"qcus": [{"agent_id": "a1"}, {"agent_id": "a9"}]}]}}},
         "Partitions": {"": {"p1": {"Spec": {"cluster_id": "c1"}}}},
         "Allocations": {"": {"Spec": {}}}})",
       "can't insert allocation \"c1\": agent \"a9\" is unknown"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetState(c.state);
    // The log keeps growing across the rows, so the count is taken before the call and must rise
    // by exactly one.
    const int warnings_logged = CountLogged("Can't update storage");
    const Result<std::vector<std::string>> warnings = store().Migrate(6);
    ASSERT_FALSE(warnings);
    EXPECT_EQ(warnings.error().message(), c.message);
    EXPECT_EQ(StateBytes(), c.state);
    EXPECT_EQ(CountLogged("Can't update storage"), warnings_logged + 1);
    // Checks what the store answers after the failure, beside the stored text: it must report the
    // old version too.
    EXPECT_EQ(store().GetVersion().value(), 5u);
  }
}

}  // namespace
}  // namespace qavo
