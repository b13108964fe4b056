/*
 * Checks the record side of AsyncController: which operations a state admits, what an operation
 * leaves in the record and in the store, and how errors and status are reported. The fixture
 * builds the table over a JsonStorage whose in-memory state can be told to refuse writes. Two
 * tests are driven by rows of Transition: StartFrom brings the record and the stored partition to
 * a common starting state, the row's operation runs with generation 1, and ExpectEnd compares both
 * sides with the row. The other tests call the table directly, some of them with a kept generation
 * in the part of a late task.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error/path_error.h"
#include "controller/records/async_controller.h"
#include "model/error_kinds.h"
#include "storage/json_storage.h"
#include "testing/mocks/memory_storage_testing.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/model/fabric_testing.h"

namespace qavo {
namespace {

using yorngrpc::PartitionOperationState;
using yorngrpc::PartitionReadyState;

// The partition that the fixture stores. The operations in the tables below name it directly,
// which lambdas without captures can do because it has static storage.
const AllocationPartitionID kId{AllocationID("a1"), PartitionID("p1")};
// Shares the allocation with kId, so a lookup has to tell the two apart by the partition alone.
const AllocationPartitionID kUnknown{AllocationID("a1"), PartitionID("p9")};

// The stored counterpart of the record that AddActive makes; both must say PS_ACTIVE, or a row
// could not tell an untouched ready state from a changed one.
PartitionState ActiveState() {
  PartitionState state;
  state.ready_state = yorngrpc::PS_ACTIVE;
  return state;
}

// One operation from a given operation state (and last operation) of an
// active record with one old error, 3 retries and 1 health failure;
// `generation` is the generation current when it runs.
struct Transition {
  std::string name;
  PartitionOperationState from;
  // Set apart from `from`, because a failed record still remembers which operation failed, for
  // example POS_FAILED after POS_CREATING.
  PartitionOperationState from_last;
  // Returns Result<void> for every row; a registration, which returns a generation, goes through
  // Register to fit.
  std::function<Result<void>(AsyncController&, OperationGeneration generation)> operation;
  // Compared with the whole error message, not with a part of it.
  std::string refusal;  // empty when accepted
  PartitionOperationState state;
  PartitionOperationState last;
  PartitionReadyState ready;         // in memory
  // Kept apart from `ready` because the two can differ after a refused write: the "removed" row
  // below ends with PS_REMOVED in memory and PS_ACTIVE in the store.
  PartitionReadyState stored_ready;  // in the store
  std::vector<std::string> errors;
  // The default is the count that StartFrom sets up, so a row that leaves it out expects the
  // retries untouched. The accepted activation expects 0.
  std::uint32_t retries = 3;
  // Whether the operation called the cancel function that StartFrom installed.
  bool cancelled = false;
};

// A table over a store that holds partition p1 of allocation a1, active.
class RecordTableTest : public testing::Test {
 protected:
  RecordTableTest() {
    StateDocument document;
    document.version = kStorageVersion;
    document.allocations[AllocationID("a1")].spec.emplace();
    // The store must hold p1 before any test runs, since the ready state writers update a stored
    // partition and the tests without StartFrom rely on this one.
    document.partitions[AllocationID("a1")][PartitionID("p1")].ready_state = yorngrpc::PS_ACTIVE;
    auto state = std::make_unique<test::MemoryState>(std::move(document));
    // Taken before the move below, which hands the state to the storage; the tests need the
    // pointer afterwards to switch write failures on and off.
    state_ = state.get();
    storage_ = std::make_unique<JsonStorage>(std::move(state), log_.logger());
    table_ = std::make_unique<AsyncController>(yorn_, *storage_, log_.logger());
  }

  // Adds the record alone and relies on the constructor or StartFrom for the stored partition. It
  // can therefore also add an id that the store does not hold, as the status test does with p3.
  void AddActive(const AllocationPartitionID& id = kId, bool disable_auto_reset = false) {
    fabric::Partition partition = fabric_testing::PartitionOf({fabric_testing::SegmentOf({"m0"})});
    // AddPartition takes the record's ready state from the partition, so it has to be set before
    // the call.
    partition.ready_state = yorngrpc::PS_ACTIVE;
    ASSERT_TRUE(
        table_->AddPartition(id, partition, fabric::ConfigureMode::QCUOF, disable_auto_reset, false, std::nullopt));
  }

  // Reads back through the storage and not through the table, so that a change made in memory
  // alone shows up as a difference. A partition that is no longer stored reads as PS_UNDEFINED.
  PartitionReadyState StoredReadyState() {
    const Result<AllocatedPartitionStates> stored = storage_->ListPartitions(AllocationID("a1"));
    const auto partition = stored->find(kId);
    return partition == stored->end() ? yorngrpc::PS_UNDEFINED : partition->second.ready_state;
  }

  // Copies the errors in the order in which they were recorded. The record of p1 must exist,
  // because the status is read without a check.
  std::vector<std::string> Errors() {
    const auto status = table_->GetPartitionStatus(kId);
    return {status->errors().begin(), status->errors().end()};
  }

  // Puts the stored partition and the record of p1 into the starting state
  // of `transition`: generation 1, one old error, 3 retries, 1 health
  // failure, a cancel function that notes its call.
  void StartFrom(const Transition& transition);
  // Checks `result` and the record against the end state of `transition`.
  void ExpectEnd(const Transition& transition, const Result<void>& result);

  test::RecordingLogger log_;
  // NiceMock keeps calls without an expectation from printing warnings; these tests set no
  // expectation on the fabric core.
  testing::NiceMock<MockYorn> yorn_;
  bool cancelled_ = false;
  test::MemoryState* state_ = nullptr;  // owned by storage_
  std::unique_ptr<Storage> storage_;
  // Declared last and so destroyed first: the table holds references to the storage and the fabric
  // core, which must outlive it.
  std::unique_ptr<AsyncController> table_;
};

// Drops the generation and passes on the error, so that a registration can stand in a Transition
// next to the operations that return Result<void>.
Result<void> Register(AsyncController& table, PartitionOperationState operation) {
  const Result<OperationGeneration> generation = table.RegisterPartitionOperation(kId, operation);
  if (!generation) return Fail(generation.error());
  return {};
}

// Rows are filled by position, so a row that expects a cancel call has to spell out the 3 retries
// before it. An accepted registration expects the old error gone, a refused one expects it kept,
// and a stop expects "Operation interrupted" in its place. Both ready states start as PS_ACTIVE,
// so PS_ACTIVE at the end of a refused row means that nothing was written. In the last row g is 1,
// so g - 1 passes generation 0, and the refusal names operation 0 while the running create stays
// as it was.
const std::vector<Transition> kTransitions = {
    {"create from idle",
     yorngrpc::POS_IDLE,
     yorngrpc::POS_IDLE,
     [](AsyncController& t, OperationGeneration) { return Register(t, yorngrpc::POS_CREATING); },
     "",
     yorngrpc::POS_CREATING,
     yorngrpc::POS_CREATING,
     yorngrpc::PS_PENDING,
     yorngrpc::PS_PENDING,
     {}},
    {"reset from failed",
     yorngrpc::POS_FAILED,
     yorngrpc::POS_CREATING,
     [](AsyncController& t, OperationGeneration) { return Register(t, yorngrpc::POS_RESETTING); },
     "",
     yorngrpc::POS_RESETTING,
     yorngrpc::POS_RESETTING,
     yorngrpc::PS_PENDING,
     yorngrpc::PS_PENDING,
     {}},
    {"removal from failed",
     yorngrpc::POS_FAILED,
     yorngrpc::POS_RESETTING,
     [](AsyncController& t, OperationGeneration) { return Register(t, yorngrpc::POS_REMOVING); },
     "",
     yorngrpc::POS_REMOVING,
     yorngrpc::POS_REMOVING,
     yorngrpc::PS_REMOVED,
     yorngrpc::PS_REMOVED,
     {}},
    {"create while creating",
     yorngrpc::POS_CREATING,
     yorngrpc::POS_CREATING,
     [](AsyncController& t, OperationGeneration) { return Register(t, yorngrpc::POS_CREATING); },
     "an operation is already running on partition: p1, state: POS_CREATING",
     yorngrpc::POS_CREATING,
     yorngrpc::POS_CREATING,
     yorngrpc::PS_ACTIVE,
     yorngrpc::PS_ACTIVE,
     {"old"}},
    {"reset while removing",
     yorngrpc::POS_REMOVING,
     yorngrpc::POS_REMOVING,
     [](AsyncController& t, OperationGeneration) { return Register(t, yorngrpc::POS_RESETTING); },
     "an operation is already running on partition: p1, state: POS_REMOVING",
     yorngrpc::POS_REMOVING,
     yorngrpc::POS_REMOVING,
     yorngrpc::PS_ACTIVE,
     yorngrpc::PS_ACTIVE,
     {"old"}},
    {"removal while resetting",
     yorngrpc::POS_RESETTING,
     yorngrpc::POS_RESETTING,
     [](AsyncController& t, OperationGeneration) { return Register(t, yorngrpc::POS_REMOVING); },
     "an operation is already running on partition: p1, state: POS_RESETTING",
     yorngrpc::POS_RESETTING,
     yorngrpc::POS_RESETTING,
     yorngrpc::PS_ACTIVE,
     yorngrpc::PS_ACTIVE,
     {"old"}},
    {"idle is no operation",
     yorngrpc::POS_FAILED,
     yorngrpc::POS_CREATING,
     [](AsyncController& t, OperationGeneration) { return Register(t, yorngrpc::POS_IDLE); },
     "unknown operation on partition: p1, state: POS_FAILED",
     yorngrpc::POS_FAILED,
     yorngrpc::POS_CREATING,
     yorngrpc::PS_ACTIVE,
     yorngrpc::PS_ACTIVE,
     {"old"}},
    {"cancel a create",
     yorngrpc::POS_CREATING,
     yorngrpc::POS_CREATING,
     [](AsyncController& t, OperationGeneration) { return t.CancelPartitionOperation(kId); },
     "",
     yorngrpc::POS_IDLE,
     yorngrpc::POS_CREATING,
     yorngrpc::PS_ACTIVE,
     yorngrpc::PS_ACTIVE,
     {"old"},
     3,
     true},
    {"cancel a reset",
     yorngrpc::POS_RESETTING,
     yorngrpc::POS_RESETTING,
     [](AsyncController& t, OperationGeneration) { return t.CancelPartitionOperation(kId); },
     "",
     yorngrpc::POS_IDLE,
     yorngrpc::POS_RESETTING,
     yorngrpc::PS_ACTIVE,
     yorngrpc::PS_ACTIVE,
     {"old"},
     3,
     true},
    {"cancel a removal",
     yorngrpc::POS_REMOVING,
     yorngrpc::POS_REMOVING,
     [](AsyncController& t, OperationGeneration) { return t.CancelPartitionOperation(kId); },
     "",
     yorngrpc::POS_REMOVING,
     yorngrpc::POS_REMOVING,
     yorngrpc::PS_ACTIVE,
     yorngrpc::PS_ACTIVE,
     {"old"}},
    {"stop a create",
     yorngrpc::POS_CREATING,
     yorngrpc::POS_CREATING,
     [](AsyncController& t, OperationGeneration) { return t.StopPartitionOperation(kId); },
     "",
     yorngrpc::POS_FAILED,
     yorngrpc::POS_REMOVING,
     yorngrpc::PS_ERROR,
     yorngrpc::PS_ERROR,
     {"Operation interrupted"},
     3,
     true},
    {"stop a removal",
     yorngrpc::POS_REMOVING,
     yorngrpc::POS_REMOVING,
     [](AsyncController& t, OperationGeneration) { return t.StopPartitionOperation(kId); },
     "",
     yorngrpc::POS_FAILED,
     yorngrpc::POS_RESETTING,
     yorngrpc::PS_ERROR,
     yorngrpc::PS_ERROR,
     {"Operation interrupted"},
     3,
     true},
    {"stop a reset",
     yorngrpc::POS_RESETTING,
     yorngrpc::POS_RESETTING,
     [](AsyncController& t, OperationGeneration) { return t.StopPartitionOperation(kId); },
     "",
     yorngrpc::POS_FAILED,
     yorngrpc::POS_RESETTING,
     yorngrpc::PS_ERROR,
     yorngrpc::PS_ERROR,
     {"Operation interrupted"},
     3,
     true},
    {"stop when idle",
     yorngrpc::POS_IDLE,
     yorngrpc::POS_IDLE,
     [](AsyncController& t, OperationGeneration) { return t.StopPartitionOperation(kId); },
     "",
     yorngrpc::POS_FAILED,
     yorngrpc::POS_IDLE,
     yorngrpc::PS_ERROR,
     yorngrpc::PS_ERROR,
     {"Operation interrupted"},
     3,
     true},
    {"stop when failed",
     yorngrpc::POS_FAILED,
     yorngrpc::POS_CREATING,
     [](AsyncController& t, OperationGeneration) { return t.StopPartitionOperation(kId); },
     "",
     yorngrpc::POS_FAILED,
     yorngrpc::POS_CREATING,
     yorngrpc::PS_ERROR,
     yorngrpc::PS_ERROR,
     {"Operation interrupted"},
     3,
     true},
    {"failed",
     yorngrpc::POS_CREATING,
     yorngrpc::POS_CREATING,
     [](AsyncController& t, OperationGeneration g) { return t.SetPartitionFailed(kId, g, "boom"); },
     "",
     yorngrpc::POS_FAILED,
     yorngrpc::POS_CREATING,
     yorngrpc::PS_ERROR,
     yorngrpc::PS_ERROR,
     {"old", "boom"}},
    {"failed removal",
     yorngrpc::POS_REMOVING,
     yorngrpc::POS_REMOVING,
     [](AsyncController& t, OperationGeneration g) { return t.SetPartitionFailedRemoval(kId, g, "boom"); },
     "",
     yorngrpc::POS_FAILED,
     yorngrpc::POS_REMOVING,
     yorngrpc::PS_REMOVED,
     yorngrpc::PS_REMOVED,
     {"old", "boom"}},
    {"active",
     yorngrpc::POS_RESETTING,
     yorngrpc::POS_RESETTING,
     [](AsyncController& t, OperationGeneration g) { return t.SetPartitionActive(kId, g); },
     "",
     yorngrpc::POS_IDLE,
     yorngrpc::POS_IDLE,
     yorngrpc::PS_ACTIVE,
     yorngrpc::PS_ACTIVE,
     {},
     0},
    {"outcome of an older operation",
     yorngrpc::POS_CREATING,
     yorngrpc::POS_CREATING,
     [](AsyncController& t, OperationGeneration g) { return t.SetPartitionFailed(kId, g - 1, "late"); },
     "partition \"p1\" operation 0 was superseded by a newer operation",
     yorngrpc::POS_CREATING,
     yorngrpc::POS_CREATING,
     yorngrpc::PS_ACTIVE,
     yorngrpc::PS_ACTIVE,
     {"old"}},
};

// Clears what the row before left behind. The results of both deletions are ignored because either
// may find nothing: in the first row there is no record yet, but the fixture's stored partition is
// there, and in later rows the first call has normally deleted both. Callers wrap this in
// ASSERT_NO_FATAL_FAILURE, since a failed assertion in here ends this function but not the test.
void RecordTableTest::StartFrom(const Transition& transition) {
  (void)table_->RemovePartition(kId);
  (void)storage_->DeletePartition(kId);
  ASSERT_TRUE(storage_->InsertPartition(kId, ActiveState()));
  AddActive();
  // One registration so that the record carries generation 1, then the
  // starting state.
  ASSERT_TRUE(table_->RegisterPartitionOperation(kId, yorngrpc::POS_CREATING));
  ASSERT_TRUE(table_->SetReadyState(kId, yorngrpc::PS_ACTIVE));
  // Accepted because the registration above gave out generation 1. It leaves the one old error,
  // but also POS_FAILED and PS_ERROR, which the following lines replace.
  ASSERT_TRUE(table_->SetPartitionFailed(kId, 1, "old"));
  // Back to PS_ACTIVE in the record and in the store after the failure above; this has to come
  // after it.
  ASSERT_TRUE(table_->SetReadyState(kId, yorngrpc::PS_ACTIVE));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(table_->IncRetries(kId));
  ASSERT_TRUE(table_->SetNumConnectRetries(kId, 1));
  // Sets the state directly, past the checks of RegisterPartitionOperation, so that a row can
  // start anywhere without a further registration; the generation stays 1. It must follow
  // SetPartitionFailed, which would overwrite it.
  ASSERT_TRUE(table_->SetOperationState(kId, transition.from));
  ASSERT_TRUE(table_->SetLastOperationState(kId, transition.from_last));
  // The flag belongs to the fixture and outlives a row, so a cancel noted by an earlier row must
  // not count for this one.
  cancelled_ = false;
  ASSERT_TRUE(table_->SetCtxCancel(kId, [this] { cancelled_ = true; }));
}

// The record is compared after a refusal too, since a refused operation has to leave exactly the
// state its row names. These are EXPECT checks, so one run reports every field that differs.
void RecordTableTest::ExpectEnd(const Transition& transition, const Result<void>& result) {
  if (transition.refusal.empty()) {
    EXPECT_TRUE(result) << result.error().message();
  } else {
    // Fatal, because the next line reads an error that a successful result does not have.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), transition.refusal);
  }
  EXPECT_EQ(*table_->GetOperationState(kId), transition.state);
  EXPECT_EQ(*table_->GetLastOperationState(kId), transition.last);
  EXPECT_EQ(*table_->GetReadyState(kId), transition.ready);
  EXPECT_EQ(StoredReadyState(), transition.stored_ready);
  EXPECT_EQ(Errors(), transition.errors);
  EXPECT_EQ(*table_->GetRetries(kId), transition.retries);
  // The same for all rows: none of these operations may touch the health failure that StartFrom
  // counted.
  EXPECT_EQ(*table_->GetNumConnectRetries(kId), 1u);
  EXPECT_EQ(cancelled_, transition.cancelled);
}

TEST_F(RecordTableTest, TransitionsAsATable) {
  for (const Transition& transition : kTransitions) {
    SCOPED_TRACE(transition.name);
    ASSERT_NO_FATAL_FAILURE(StartFrom(transition));
    ExpectEnd(transition, transition.operation(*table_, 1));
  }
}

// A disk that refuses every write: each refusal is logged with the step
// that wrote, and none leaves an operation under way that no task will
// end. A refused registration leaves the record as it was; a refused
// activation fails the operation, so that it is taken up again.
TEST_F(RecordTableTest, RefusedWritesAreLoggedAndLeaveNoOperationWithoutATask) {
  const Error disk_full = PathError("write", "/var/lib/qavo/state.json", ENOSPC);
  // A refused update reports the store's error behind a prefix that names partition and
  // allocation. A refused deletion is expected with the bare disk error instead, as the "removed"
  // row shows.
  const std::string refused =
      "can't update partition \"p1(a1)\": write /var/lib/qavo/state.json: no space left on device";
  // The end state after the write, and the steps of the
  // "store_write_failed" records written, in order.
  struct Case {
    Transition transition;
    // One operation may write more than once, and each refused write adds its own step.
    std::vector<std::string> steps;
  };
  // The "active" row shows two refusals in one call. The write of PS_ACTIVE fails as
  // "set_partition_active", the activation turns into a failure, and its write of PS_ERROR fails
  // as "set_partition_failed". The record ends as POS_FAILED with the store's error after "old"
  // and still 3 retries, and its ready state is the PS_ACTIVE it started with, because neither
  // write was taken. The "failed" rows likewise end as POS_FAILED with the old ready state: the
  // operation state changes in memory whatever the store says.
  const std::vector<Case> cases = {
      {{"create from idle",
        yorngrpc::POS_IDLE,
        yorngrpc::POS_IDLE,
        [](AsyncController& t, OperationGeneration) { return Register(t, yorngrpc::POS_CREATING); },
        refused,
        yorngrpc::POS_IDLE,
        yorngrpc::POS_IDLE,
        yorngrpc::PS_ACTIVE,
        yorngrpc::PS_ACTIVE,
        {"old"},
        3,
        false},
       {"register_partition_operation"}},
      {{"removal from failed",
        yorngrpc::POS_FAILED,
        yorngrpc::POS_RESETTING,
        [](AsyncController& t, OperationGeneration) { return Register(t, yorngrpc::POS_REMOVING); },
        refused,
        yorngrpc::POS_FAILED,
        yorngrpc::POS_RESETTING,
        yorngrpc::PS_ACTIVE,
        yorngrpc::PS_ACTIVE,
        {"old"},
        3,
        false},
       {"register_partition_operation"}},
      {{"active",
        yorngrpc::POS_RESETTING,
        yorngrpc::POS_RESETTING,
        [](AsyncController& t, OperationGeneration g) { return t.SetPartitionActive(kId, g); },
        refused,
        yorngrpc::POS_FAILED,
        yorngrpc::POS_RESETTING,
        yorngrpc::PS_ACTIVE,
        yorngrpc::PS_ACTIVE,
        {"old", refused},
        3,
        false},
       {"set_partition_active", "set_partition_failed"}},
      {{"failed",
        yorngrpc::POS_CREATING,
        yorngrpc::POS_CREATING,
        [](AsyncController& t, OperationGeneration g) { return t.SetPartitionFailed(kId, g, "boom"); },
        refused,
        yorngrpc::POS_FAILED,
        yorngrpc::POS_CREATING,
        yorngrpc::PS_ACTIVE,
        yorngrpc::PS_ACTIVE,
        {"old", "boom"},
        3,
        false},
       {"set_partition_failed"}},
      {{"failed removal",
        yorngrpc::POS_REMOVING,
        yorngrpc::POS_REMOVING,
        [](AsyncController& t, OperationGeneration g) { return t.SetPartitionFailedRemoval(kId, g, "boom"); },
        refused,
        yorngrpc::POS_FAILED,
        yorngrpc::POS_REMOVING,
        yorngrpc::PS_ACTIVE,
        yorngrpc::PS_ACTIVE,
        {"old", "boom"},
        3,
        false},
       {"set_partition_failed_removal"}},
      // Still stored, so its QCUs stay taken: the record stays in sight as
      // a failed removal, which the retry loop repeats.
      {{"removed",
        yorngrpc::POS_REMOVING,
        yorngrpc::POS_REMOVING,
        [](AsyncController& t, OperationGeneration g) { return t.SetPartitionRemoved(kId, g); },
        disk_full.message(),
        yorngrpc::POS_FAILED,
        yorngrpc::POS_REMOVING,
        yorngrpc::PS_REMOVED,
        yorngrpc::PS_ACTIVE,
        {"old", disk_full.message()},
        3,
        false},
       {"remove_partition"}},
      // A stop succeeds whatever the store says.
      {{"stop a create",
        yorngrpc::POS_CREATING,
        yorngrpc::POS_CREATING,
        [](AsyncController& t, OperationGeneration) { return t.StopPartitionOperation(kId); },
        "",
        yorngrpc::POS_FAILED,
        yorngrpc::POS_REMOVING,
        yorngrpc::PS_ACTIVE,
        yorngrpc::PS_ACTIVE,
        {"Operation interrupted"},
        3,
        true},
       {"stop_partition_operation"}},
      {{"ready state",
        yorngrpc::POS_IDLE,
        yorngrpc::POS_IDLE,
        [](AsyncController& t, OperationGeneration) { return t.SetReadyState(kId, yorngrpc::PS_ERROR); },
        refused,
        yorngrpc::POS_IDLE,
        yorngrpc::POS_IDLE,
        yorngrpc::PS_ACTIVE,
        yorngrpc::PS_ACTIVE,
        {"old"},
        3,
        false},
       {"set_ready_state"}},
      {{"relocatable flag",
        yorngrpc::POS_IDLE,
        yorngrpc::POS_IDLE,
        [](AsyncController& t, OperationGeneration) { return t.SetRelocatableFlag(kId, true); },
        refused,
        yorngrpc::POS_IDLE,
        yorngrpc::POS_IDLE,
        yorngrpc::PS_ACTIVE,
        yorngrpc::PS_ACTIVE,
        {"old"},
        3,
        false},
       {"set_relocatable_flag"}},
  };
  for (const auto& [transition, refused_steps] : cases) {
    SCOPED_TRACE(transition.name);
    // Must run while writes still succeed, since it deletes, inserts and updates the stored
    // partition.
    ASSERT_NO_FATAL_FAILURE(StartFrom(transition));
    // Drops the records of the setup, so that the steps collected below come from the row's
    // operation alone.
    log_.Clear();
    state_->FailWrites(disk_full);
    const Result<void> result = transition.operation(*table_, 1);
    // Writes have to work again before the next row's StartFrom, so the refusal covers exactly the
    // one operation.
    state_->FailWrites(std::nullopt);
    ExpectEnd(transition, result);
    // A refused registration uses up no number; otherwise this would read 2 after the two
    // registration rows.
    EXPECT_EQ(*table_->GetGeneration(kId), 1u);
    // Matters for the relocatable flag row: the record was added with false, and the refused write
    // of true must not reach it.
    EXPECT_FALSE(*table_->IsRelocatable(kId));
    std::vector<std::string> steps;
    for (const nlohmann::json& record : log_.Events("store_write_failed")) {
      EXPECT_EQ(record["sv"], "error");
      EXPECT_EQ(record["tags"]["component"], "asyncController");
      EXPECT_EQ(record["detail"]["partition"], "p1(a1)");
      steps.push_back(record["detail"]["step"]);
    }
    // Compares order and count, so an additional or a missing log record fails the row as well.
    EXPECT_EQ(steps, refused_steps);
  }
}

// Generations count from 0 before the first registration. The reset gets 2 because the create had
// failed and left the partition free for a new operation. The removal is refused while that reset
// runs, and the number stays 2.
TEST_F(RecordTableTest, RegistrationsNumberTheOperations) {
  AddActive();
  EXPECT_EQ(*table_->GetGeneration(kId), 0u);
  EXPECT_EQ(*table_->RegisterPartitionOperation(kId, yorngrpc::POS_CREATING), 1u);
  ASSERT_TRUE(table_->SetPartitionFailed(kId, 1, "configure failed"));
  EXPECT_EQ(*table_->RegisterPartitionOperation(kId, yorngrpc::POS_RESETTING), 2u);
  EXPECT_FALSE(table_->RegisterPartitionOperation(kId, yorngrpc::POS_REMOVING));
  EXPECT_EQ(*table_->GetGeneration(kId), 2u);
}

TEST_F(RecordTableTest, StoppedCreateStillRecordsItsOwnFailure) {
  AddActive();
  // Kept as the create's task would keep it, to report its outcome after the stop.
  const OperationGeneration create = *table_->RegisterPartitionOperation(kId, yorngrpc::POS_CREATING);
  ASSERT_TRUE(table_->StopPartitionOperation(kId));
  EXPECT_EQ(Errors(), std::vector<std::string>{"Operation interrupted"});
  // Still accepted, because a stop registers nothing and the create's generation remains the
  // current one. The error is appended after the interruption and does not replace it.
  ASSERT_TRUE(table_->SetPartitionFailed(kId, create, "context canceled"));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Operation interrupted", "context canceled"}));
  EXPECT_EQ(*table_->GetOperationState(kId), yorngrpc::POS_FAILED);
  // The late failure leaves the last operation as the stop set it, so the retry still goes for a
  // removal and not for another create.
  EXPECT_EQ(*table_->GetLastOperationState(kId), yorngrpc::POS_REMOVING);
  EXPECT_TRUE(*table_->GetForceRemove(kId));
}

// The create has generation 1 and the removal 2. The cancel between them is needed: it makes the
// record idle, while a registration on a running create would be refused.
TEST_F(RecordTableTest, CancelledCreateCannotOverwriteTheRemovalThatReplacedIt) {
  AddActive();
  const OperationGeneration create = *table_->RegisterPartitionOperation(kId, yorngrpc::POS_CREATING);
  ASSERT_TRUE(table_->CancelPartitionOperation(kId));
  const OperationGeneration removal = *table_->RegisterPartitionOperation(kId, yorngrpc::POS_REMOVING);

  // The list is built in full before the first check, so all four late outcomes have been tried on
  // the running removal by the time the loop starts.
  for (const Result<void>& late :
       {table_->SetPartitionFailed(kId, create, "context canceled"), table_->SetPartitionActive(kId, create),
        table_->SetPartitionConfig(kId, create, yorngrpc::PartitionConfig()),
        table_->SetPartitionRemoved(kId, create)}) {
    ASSERT_FALSE(late);
    EXPECT_TRUE(Is(late.error(), kOperationSuperseded));
  }
  EXPECT_EQ(*table_->GetOperationState(kId), yorngrpc::POS_REMOVING);
  EXPECT_EQ(*table_->GetReadyState(kId), yorngrpc::PS_REMOVED);
  // The removal's registration emptied the list, so an entry here could only come from the late
  // failure.
  EXPECT_TRUE(Errors().empty());
  // No configuration was ever set, so finding one would mean that the late SetPartitionConfig had
  // got through.
  EXPECT_FALSE(table_->GetPartitionQcuofConfig(kId, -1));

  // The same call that was refused with the create's generation goes through with the removal's
  // own.
  ASSERT_TRUE(table_->SetPartitionRemoved(kId, removal));
  EXPECT_FALSE(table_->GetOperationState(kId));
  // PS_UNDEFINED stands for a missing entry here: the stored partition went together with the
  // record.
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_UNDEFINED);
}

TEST_F(RecordTableTest, UnknownPartitionIsRefusedByEveryOperation) {
  AddActive();
  // The outcome writers get generation 0, yet the expected error is the unknown partition and not
  // a superseded operation: the record is looked up before its generation is compared.
  const std::vector<Result<void>> results = {table_->CancelPartitionOperation(kUnknown),
                                             table_->StopPartitionOperation(kUnknown),
                                             table_->SetPartitionFailed(kUnknown, 0, "x"),
                                             table_->SetPartitionFailedRemoval(kUnknown, 0, "x"),
                                             table_->SetPartitionActive(kUnknown, 0),
                                             table_->SetPartitionRemoved(kUnknown, 0),
                                             table_->RemovePartition(kUnknown),
                                             table_->SetReadyState(kUnknown, yorngrpc::PS_ERROR),
                                             table_->SetRelocatableFlag(kUnknown, true),
                                             table_->IncRetries(kUnknown),
                                             table_->SetForceRemove(kUnknown, true),
                                             table_->SetNumConnectRetries(kUnknown, 1),
                                             table_->SetPartitionConfig(kUnknown, 0, yorngrpc::PartitionConfig())};
  for (const Result<void>& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "partition \"p9\" is unknown");
    EXPECT_TRUE(Is(result.error(), ErrEntityIsNotFound));
  }
  // These return values of other types and so cannot join the list above.
  EXPECT_FALSE(table_->RegisterPartitionOperation(kUnknown, yorngrpc::POS_CREATING));
  EXPECT_FALSE(table_->GetPartitionStatus(kUnknown));
  EXPECT_FALSE(table_->GetYornPartition(kUnknown));
  // None of the calls may create a record for the unknown id as a side effect; the one added at
  // the start is all there is.
  EXPECT_EQ(table_->GetPartitionIDs(), std::vector<AllocationPartitionID>{kId});
  // The debug records need DEBUG; the errors are written always.
  ASSERT_EQ(log_.Events("set_partition_removed").size(), 1u);
  EXPECT_EQ(log_.Events("set_partition_removed")[0]["detail"]["why"], "partition \"p9\" is unknown");
  // One record in total, although SetPartitionRemoved was called with the unknown id too.
  ASSERT_EQ(log_.Events("remove_partition").size(), 1u);
  EXPECT_EQ(log_.Events("remove_partition")[0]["tags"]["component"], "asyncController");
}

TEST_F(RecordTableTest, AddingTwiceKeepsTheFirstRecord) {
  AddActive();
  // Marks the first record with something AddPartition has no argument for, so that a replaced
  // record would show.
  ASSERT_TRUE(table_->SetForceRemove(kId, true));
  // Differs from the first call in partition, mode, auto reset and relocatable flag, so that
  // overwriting could not go unnoticed.
  const Result<void> again =
      table_->AddPartition(kId, fabric::Partition(), fabric::ConfigureMode::TRAINING, true, true, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "partition \"p1\" already exists");
  EXPECT_TRUE(Is(again.error(), ErrEntityAlreadyExists));
  EXPECT_TRUE(*table_->GetForceRemove(kId));
  EXPECT_EQ(table_->GetYornPartition(kId)->mode, fabric::ConfigureMode::QCUOF);
  // The first call passed false for disable_auto_reset, the refused one true; GetAutoReset returns
  // the opposite sense, so true means that the first value was kept.
  EXPECT_TRUE(*table_->GetAutoReset(kId));
}

TEST_F(RecordTableTest, StatusReportsRetriesAndTheirTime) {
  AddActive();
  AddActive({AllocationID("a1"), PartitionID("p3")}, /*disable_auto_reset=*/true);
  yorngrpc::PartitionStatus status = *table_->GetPartitionStatus(kId);
  EXPECT_EQ(status.partition_id(), "p1");
  // The limit is reported as 10 while auto reset is on, and as 0 for p3 below, where it is
  // disabled.
  EXPECT_EQ(status.max_auto_reset_retries(), 10u);
  // The time stays unset until a first retry, rather than being reported as zero.
  EXPECT_FALSE(status.has_last_auto_reset_time());
  EXPECT_EQ(table_->GetPartitionStatus({AllocationID("a1"), PartitionID("p3")})->max_auto_reset_retries(), 0u);

  // The exact time of the retry is unknown, so it is bracketed by two readings of the clock.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(table_->IncRetries(kId));
  const auto after = std::chrono::system_clock::now();
  status = *table_->GetPartitionStatus(kId);
  EXPECT_EQ(status.auto_reset_retry_count(), 1u);
  const auto seconds = std::chrono::seconds(status.last_auto_reset_time().seconds());
  // All three times are cut to whole seconds before they are compared. A reading of 12.9 s before
  // and a retry at 12.95 s both give 12 and pass, whereas comparing 12 with 12.9 would fail.
  EXPECT_GE(seconds, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()));
  EXPECT_LE(seconds, std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()));
}

TEST_F(RecordTableTest, QcuofConfigurationWholeOrOneKxd) {
  AddActive();
  // AddActive passes no configuration, so even a request for the whole of it finds nothing.
  Result<yorngrpc::PartitionConfig> none = table_->GetPartitionQcuofConfig(kId, -1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "partition configuration is unknown");
  EXPECT_TRUE(Is(none.error(), ErrEntityIsNotFound));

  yorngrpc::PartitionConfig config;
  config.set_qculink_routing_type(yorngrpc::QRT_SWNC);
  config.set_sync_type(yorngrpc::ST_KEP_NATIVE_DEFAULT);
  config.set_reconfigurable(true);
  config.set_gw_routing_type(yorngrpc::GRT_RING);
  config.set_num_qculink_segments(2);
  config.set_qcuof_server_version("v9");
  // Two entries, at index 0 and 1, with different devices, so that a copy holding the wrong one
  // would be noticed.
  config.add_kxd_configs()->add_devices()->set_ip("10.0.0.1");
  config.add_kxd_configs()->add_devices()->set_ip("10.0.0.2");
  const OperationGeneration create = *table_->RegisterPartitionOperation(kId, yorngrpc::POS_CREATING);
  ASSERT_TRUE(table_->SetPartitionConfig(kId, create, config));

  // Protobuf messages have no equality operator, so the serialized bytes are compared instead.
  EXPECT_EQ(table_->GetPartitionQcuofConfig(kId, -1)->SerializeAsString(), config.SerializeAsString());
  yorngrpc::PartitionConfig second = config;
  // Removes one entry starting at index 0, which leaves the entry of KXD 1 and all the scalar
  // fields: what a request for KXD 1 has to return.
  second.mutable_kxd_configs()->DeleteSubrange(0, 1);
  EXPECT_EQ(table_->GetPartitionQcuofConfig(kId, 1)->SerializeAsString(), second.SerializeAsString());
  // With two entries the valid ids are 0 and 1, so 2 is the first one out of range.
  Result<yorngrpc::PartitionConfig> beyond = table_->GetPartitionQcuofConfig(kId, 2);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message(), "kxd id is unknown");
  EXPECT_TRUE(Is(beyond.error(), ErrEntityIsNotFound));
}

}  // namespace
}  // namespace qavo
