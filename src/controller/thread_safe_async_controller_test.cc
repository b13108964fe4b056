/*
 * Drives the partition controller through its public calls, over a store in memory and a mock
 * fabric core, and checks what a caller, a restart and the log would see. A test sets options_ and
 * the mock's answers, Start builds the controller from them, and Open hands it p1, either as found
 * at start-up or as a new partition that begins a create. Tasks and loops run in the background,
 * so the tests poll the status or hold a mock call with an atomic flag. Store and log outlive a
 * controller: Close, then Start and Open again, plays a restart.
 */
#include "controller/thread_safe_async_controller.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <grpcpp/support/status_code_enum.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error/path_error.h"
#include "model/error_kinds.h"
#include "storage/json_storage.h"
#include "testing/mocks/memory_storage_testing.h"
#include "testing/mocks/mock_yorn_testing.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/model/fabric_testing.h"
#include "testing/model/partition_agents_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using std::chrono_literals::operator""s;
using std::chrono_literals::operator""ms;
using testing::_;
using testing::Invoke;
using testing::Return;
using yorngrpc::PartitionOperationState;
using yorngrpc::PartitionReadyState;

// The allocation half has to be the a1 that the fixture puts in the store, or p1 could not be
// inserted and listed under it.
const AllocationPartitionID kP1{AllocationID("a1"), PartitionID("p1")};

// What the state file's writes fail with once its disk is full, and how the
// store reports it for p1's ready state.
const Error kDiskFull = PathError("write", "/var/lib/qavo/state.json", ENOSPC);
constexpr std::string_view kReadyStateRefused =
    "can't update partition \"p1(a1)\": write /var/lib/qavo/state.json: no space left on device";

// Waits for the end of `ctx` and returns its error, as an agent call does
// when its deadline is cancelled.
Result<void> UntilCancelled(const Context& ctx) {
  // Sleep is true while the context lives and false once it has ended, so leaving the loop is what
  // makes the dereference of ctx.Err() valid. The one-second step is no delay on cancellation,
  // only how often the loop turns.
  while (Sleep(ctx, 1s)) {
  }
  return Fail(*ctx.Err());
}

// A controller over a store in memory that holds allocation a1, and a
// gMock fabric core whose partition agents a0 describe themselves, so that
// the QCUoF configuration of a partition on a0 can be built. The loops are
// off unless a test turns them on, with millisecond periods.
class ControllerTest : public testing::Test {
 protected:
  ControllerTest() {
    StateDocument document;
    document.version = kStorageVersion;
    document.allocations[AllocationID("a1")].spec.emplace().set_cluster_id("c1");
    // Indexing creates an empty partition map for a1, so that the allocation is known to hold no
    // partitions yet and can be listed from the start.
    document.partitions[AllocationID("a1")];
    auto state = std::make_unique<test::MemoryState>(std::move(document));
    // The raw pointer is taken before the state moves into the storage: it is the tests' way to
    // make writes fail later, and is valid as long as storage_ lives.
    state_ = state.get();
    storage_ = std::make_unique<JsonStorage>(std::move(state), log_.logger());
    const test::PartitionAgentAnswers answers = test::PartitionAgentAnswersFor(1);
    // Defaults rather than expectations: they may be used by any number of calls, survive
    // VerifyAndClearExpectations, and give way to an EXPECT_CALL that a test sets. Calls with no
    // default, such as a teardown or configure, return a default-built result, which the tasks
    // take as success.
    ON_CALL(yorn_, GetPartitionAgentDetail).WillByDefault(Return(answers.details));
    ON_CALL(yorn_, GetPartitionRnics).WillByDefault(Return(answers.rnics));
    // The controller reads its settings from options_ when Start builds it, so a test that wants
    // others changes them before Start.
    options_.health_check_loop_enabled = false;
    options_.partition_op_retry_interval = 1ms;
    options_.partition_health_poll_interval = 1ms;
    options_.on_partition_record_deleted = [this] { ++deleted_; };
  }

  ~ControllerTest() override {
    // Ends the background threads while the mock, store and log they use still exist. The
    // controller is null if a test never called Start, and has often been closed by the test
    // itself, so Close has to bear a second call.
    if (controller_) controller_->Close();
  }

  // Replaces an earlier controller, which the tests have closed by then; store, log and mock carry
  // over to the new one.
  void Start() { controller_ = NewThreadSafeAsyncControllerWithOptions(options_, yorn_, *storage_, log_.logger()); }

  // Stores partition p1 with `ready` and opens it as the server does: at
  // start-up, or as a new partition.
  Result<void> Open(PartitionReadyState ready, bool startup, PartitionControllerOptions options = {}) {
    PartitionState state;
    state.ready_state = ready;
    // PS_UNDEFINED stands for "not stored". When p1 is there already, as after a restart or for a
    // second open, its record is left as it is and `ready` goes only to the controller.
    if (StoredReadyState() == yorngrpc::PS_UNDEFINED) {
      EXPECT_TRUE(storage_->InsertPartition(kP1, state));
    }
    fabric::Partition partition = fabric_testing::PartitionOf({fabric_testing::SegmentOf({"a0"})});
    partition.ready_state = ready;
    // The argument overrides whatever the caller's options say. With true the controller only adds
    // its record; with false it also begins a create task.
    options.startup = startup;
    return controller_->OpenPartition(kP1, partition, options);
  }

  // Fails the test if the controller does not know p1, and then returns an empty status instead of
  // reading a failed result. Waits that may outlast the partition ask the controller directly.
  yorngrpc::PartitionStatus Status() {
    const Result<yorngrpc::PartitionStatus> status = controller_->GetPartitionStatus(kP1);
    EXPECT_TRUE(status) << status.error().message();
    return status.value_or(yorngrpc::PartitionStatus());
  }

  // Both states have to match in one answer, so a moment when only one of them has changed does
  // not count. An unknown partition counts as not there yet, and the wait gives up after 30
  // seconds.
  bool WaitFor(PartitionOperationState operation, PartitionReadyState ready) {
    return test::WaitUntil(
        [&] {
          const Result<yorngrpc::PartitionStatus> status = controller_->GetPartitionStatus(kP1);
          return status && status->operation_state() == operation && status->ready_state() == ready;
        },
        30s);
  }

  bool WaitForRemoval() {
    return test::WaitUntil([&] { return !controller_->GetPartitionStatus(kP1); }, 30s);
  }

  // The removal is told to the hook once the record has gone, from the
  // thread that removed it: a removal seen here may not have been told yet.
  bool WaitForDeletedRecords(int count) {
    // Equality, not a minimum: one call too many makes the wait run out and return false.
    return test::WaitUntil([&] { return deleted_ == count; }, 30s);
  }

  // Reads the store, not the controller's memory, which is what a restart would find. The two
  // differ on purpose in some tests, for instance when start-up finds the agents silent.
  PartitionReadyState StoredReadyState() {
    const Result<AllocatedPartitionStates> stored = storage_->ListPartitions(AllocationID("a1"));
    const auto partition = stored->find(kP1);
    return partition == stored->end() ? yorngrpc::PS_UNDEFINED : partition->second.ready_state;
  }

  std::vector<std::string> Errors() {
    // Held in a local so that begin and end come from one message; two calls of Status would give
    // iterators of two different ones.
    const yorngrpc::PartitionStatus status = Status();
    return {status.errors().begin(), status.errors().end()};
  }

  // The steps of the "store_write_failed" records about p1, in order.
  std::vector<std::string> RefusedSteps() {
    std::vector<std::string> steps;
    // These records name the partition as "p1(a1)", so the refused writes of another partition are
    // left out.
    for (const nlohmann::json& record : log_.Events("store_write_failed")) {
      if (record["detail"]["partition"] == "p1(a1)") steps.push_back(record["detail"]["step"]);
    }
    return steps;
  }

  // Members are destroyed in reverse order: the controller goes first, then the store and the
  // mock, and the log that all of them write to goes last. Keep the order when adding one.
  test::RecordingLogger log_;
  testing::NiceMock<MockYorn> yorn_;
  test::MemoryState* state_ = nullptr;  // owned by storage_
  std::unique_ptr<Storage> storage_;
  ThreadSafeAsyncControllerOptions options_;
  // Atomic because the hook counts on a controller thread while the test reads it.
  std::atomic<int> deleted_ = 0;
  ControllerPtr controller_;
};

// ---- Opening ----

TEST_F(ControllerTest, StartupAddsTheRecordAndStartsNothing) {
  struct Case {
    std::string name;
    PartitionReadyState stored;
    bool agents_answer;
    PartitionReadyState ready;  // in memory afterwards
    bool configured;
  };
  const std::vector<Case> cases = {
      {"pending", yorngrpc::PS_PENDING, true, yorngrpc::PS_PENDING, false},
      {"active", yorngrpc::PS_ACTIVE, true, yorngrpc::PS_ACTIVE, true},
      {"active, agents silent", yorngrpc::PS_ACTIVE, false, yorngrpc::PS_ERROR, false},
      {"removed", yorngrpc::PS_REMOVED, true, yorngrpc::PS_REMOVED, false},
  };
  // Set once before the loop and not cleared between cases, so no start-up of the four may
  // configure or tear down anything.
  EXPECT_CALL(yorn_, ConfigurePartition).Times(0);
  EXPECT_CALL(yorn_, TeardownPartition).Times(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)storage_->DeletePartition(kP1);
    if (!c.agents_answer) {
      // The expectation is not cleared after its case and is used up by one call, so the removed
      // partition of the next case must not ask for its RNICs at all.
      EXPECT_CALL(yorn_, GetPartitionRnics).WillOnce(Return(Fail(Error("context deadline exceeded"))));
    }
    Start();
    ASSERT_TRUE(Open(c.stored, true));
    const yorngrpc::PartitionStatus status = Status();
    EXPECT_EQ(status.operation_state(), yorngrpc::POS_IDLE);
    EXPECT_EQ(status.ready_state(), c.ready);
    // Silent agents turn an active partition to error in memory only; the store keeps PS_ACTIVE,
    // so a later start with answering agents finds it active again.
    EXPECT_EQ(StoredReadyState(), c.stored);
    EXPECT_EQ(controller_->GetPartitionQcuofConfig(kP1, -1).has_value(), c.configured);
    controller_->Close();
  }
}

TEST_F(ControllerTest, SecondOpenIsRefusedAndStartsNoTask) {
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_PENDING, true));
  EXPECT_CALL(yorn_, ConfigurePartition).Times(0);
  // Opened as new this time, which would begin a create if it were accepted. The refusal has to
  // come before any task or change to the first record.
  const Result<void> again = Open(yorngrpc::PS_PENDING, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "partition \"p1\" already exists");
  EXPECT_TRUE(Is(again.error(), ErrEntityAlreadyExists));
  EXPECT_EQ(Status().operation_state(), yorngrpc::POS_IDLE);
}

TEST_F(ControllerTest, PlacementAnswersUnderTheLock) {
  Start();
  // The store's allocation names cluster c1, but no cluster record was inserted, so an empty
  // request finds nothing to search and gets this error.
  const Result<std::vector<yorngrpc::AllocationSpec>> found = controller_->FindAllocations({});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "no clusters configured");
}

TEST_F(ControllerTest, UnknownPartitionIsRefused) {
  Start();
  const AllocationPartitionID unknown{AllocationID("a1"), PartitionID("p9")};
  // The three calls run as the list is built, before the first check. Even a forced removal of an
  // unknown partition is an error, not a silent success.
  for (const Result<void>& refused :
       {controller_->ClosePartition(unknown, true), controller_->ResetPartition(unknown, false),
        controller_->StopPartitionOperation(unknown)}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "partition \"p9\" is unknown");
    EXPECT_TRUE(Is(refused.error(), ErrEntityIsNotFound));
  }
}

// ---- The tasks ----

TEST_F(ControllerTest, CreateEndsActiveWithItsConfigurationInOneStep) {
  // Holds the agents' configure call until the test has seen the partition in creation; without it
  // the create could be over before the first status query.
  std::atomic<bool> release = false;
  EXPECT_CALL(yorn_, ConfigurePartition(_, _, fabric::ConfigureMode::QCUOF)).WillOnce(Invoke([&](auto&&...) {
    EXPECT_TRUE(test::WaitUntil([&] { return release.load(); }, 30s));
    return Result<void>();
  }));
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_PENDING, false));
  // Read without waiting: the operation is registered by the time OpenPartition returns.
  EXPECT_EQ(Status().operation_state(), yorngrpc::POS_CREATING);
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_PENDING);
  release = true;
  // Whoever sees the partition active finds its configuration.
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        const yorngrpc::PartitionStatus status = Status();
        if (status.ready_state() != yorngrpc::PS_ACTIVE) return false;
        // Asked right after the first status that shows the partition active, so a controller that
        // published the ready state before the configuration would be caught here.
        EXPECT_TRUE(controller_->GetPartitionQcuofConfig(kP1, -1));
        return true;
      },
      30s));
  // Neither the operation state nor the log is waited for: both have to be in place once the
  // partition shows active.
  EXPECT_EQ(Status().operation_state(), yorngrpc::POS_IDLE);
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_ACTIVE);
  EXPECT_EQ(log_.Events("starting_open_partition")[0]["detail"]["partition_id"], "p1(a1)");
  ASSERT_EQ(log_.Events("successful").size(), 1u);
  EXPECT_EQ(log_.Events("successful")[0]["tags"]["operation"], "async_open_partition");
}

TEST_F(ControllerTest, FailedTasksRecordTheirErrorText) {
  struct Case {
    std::string name;
    // Installs the mock's failure for the case, before the controller that meets it is started.
    std::function<void(MockYorn&)> fail;
    bool reset;  // else a create
    std::string event;
    std::string error;
  };
  const std::vector<Case> cases = {
      // An agent's failed call is recorded by its whole text, code named.
      {"configure of a create",
       [](MockYorn& y) {
         // An error that carries a status code is recorded in the form "rpc error: code = Internal
         // desc = ...", while one without a code, such as "training timed out", is recorded as its
         // bare text.
         EXPECT_CALL(y, ConfigurePartition)
             .WillOnce(Return(Fail(Error("qcu 2 not ready").WithCode(grpc::StatusCode::INTERNAL))));
       },
       false, "failed", "rpc error: code = Internal desc = qcu 2 not ready"},
      {"configuration of a create",
       [](MockYorn& y) { EXPECT_CALL(y, GetPartitionRnics).WillOnce(Return(Fail(Error("rnic query failed")))); }, false,
       "failed_to_get_partition_config", "rnic query failed"},
      {"teardown of a reset",
       [](MockYorn& y) {
         EXPECT_CALL(y, TeardownPartition)
             .WillOnce(Return(Fail(Error("detach refused").WithCode(grpc::StatusCode::PERMISSION_DENIED))));
       },
       true, "tear_down_failed", "rpc error: code = PermissionDenied desc = detach refused"},
      {"configure of a reset",
       [](MockYorn& y) { EXPECT_CALL(y, ConfigurePartition).WillOnce(Return(Fail(Error("training timed out")))); },
       true, "open_partition_failed", "training timed out"},
      {"qcu in error before a reset",
       [](MockYorn& y) {
         // One QCU whose attributes hold "qcu error state" with the value "ecc". The reset reads
         // them first and stops there, so the partition is not torn down.
         EXPECT_CALL(y, GetPartitionQCUAttributes)
             .WillOnce(Return(std::vector<std::map<std::string, std::string>>{{{"qcu error state", "ecc"}}}));
         EXPECT_CALL(y, TeardownPartition).Times(0);
       },
       true, "failed_verifying_qcu_attributes", "qcu is in error state: ecc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)storage_->DeletePartition(kP1);
    c.fail(yorn_);
    Start();
    // c.reset also serves as the start-up flag: a reset needs an idle active partition to begin
    // from, while a create is begun by opening a new pending one.
    ASSERT_TRUE(Open(c.reset ? yorngrpc::PS_ACTIVE : yorngrpc::PS_PENDING, c.reset));
    if (c.reset) {
      ASSERT_TRUE(controller_->ResetPartition(kP1, false));
    }
    ASSERT_TRUE(WaitFor(yorngrpc::POS_FAILED, yorngrpc::PS_ERROR));
    EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
    EXPECT_EQ(StoredReadyState(), yorngrpc::PS_ERROR);
    const std::vector<nlohmann::json> logged = log_.Events(c.event);
    ASSERT_FALSE(logged.empty());
    // The log is not cleared between cases, so the newest record of the event is the one this case
    // wrote.
    EXPECT_EQ(logged.back()["detail"]["what"], c.error);
    // Closed before the expectations are cleared, so that no task is still calling the mock when
    // its answers change for the next case.
    controller_->Close();
    testing::Mock::VerifyAndClearExpectations(&yorn_);
  }
}

TEST_F(ControllerTest, ResetTearsDownAndConfiguresAgain) {
  // Makes the order part of the expectation: QCU attributes, then teardown, then configure, once
  // each. A configure before the teardown would fail the test.
  testing::InSequence order;
  EXPECT_CALL(yorn_, GetPartitionQCUAttributes);
  EXPECT_CALL(yorn_, TeardownPartition);
  EXPECT_CALL(yorn_, ConfigurePartition);
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_ERROR, true));
  ASSERT_TRUE(controller_->ResetPartition(kP1, true));
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE));
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_ACTIVE);
  // The second argument of ResetPartition is stored with the partition, so it holds after a
  // restart too.
  EXPECT_TRUE((*storage_->ListPartitions(AllocationID("a1")))[kP1].relocatable);
  EXPECT_TRUE(controller_->GetPartitionQcuofConfig(kP1, 0));
}

TEST_F(ControllerTest, ResetDuringACreateIsRefusedAfterMarkingRelocatable) {
  // Keeps the create running for the whole test; closing the controller at the end cancels its
  // context and lets the call return.
  EXPECT_CALL(yorn_, ConfigurePartition).WillOnce(Invoke([](const Context& ctx, auto&&...) {
    return UntilCancelled(ctx);
  }));
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_PENDING, false));
  const Result<void> reset = controller_->ResetPartition(kP1, true);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message(), "an operation is already running on partition: p1, state: POS_CREATING");
  // The refusal covers only the reset. The mark is written before the check for a running
  // operation, so callers must not read the error as "nothing changed".
  EXPECT_TRUE((*storage_->ListPartitions(AllocationID("a1")))[kP1].relocatable);
}

TEST_F(ControllerTest, RemovalEnds) {
  struct Case {
    std::string name;
    bool teardown_fails;
    bool force;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"teardown done", false, false, true},
      {"teardown failed", true, false, false},
      {"teardown failed, forced", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)storage_->DeletePartition(kP1);
    // The count runs across cases; reset here so that each case expects its own deletion or none.
    deleted_ = 0;
    if (c.teardown_fails) {
      EXPECT_CALL(yorn_, TeardownPartition)
          .WillOnce(Return(Fail(Error("agent a0 unreachable").WithCode(grpc::StatusCode::UNAVAILABLE))));
    }
    Start();
    ASSERT_TRUE(Open(yorngrpc::PS_ACTIVE, true));
    ASSERT_TRUE(controller_->ClosePartition(kP1, c.force));
    if (c.removed) {
      ASSERT_TRUE(WaitForRemoval());
      EXPECT_EQ(StoredReadyState(), yorngrpc::PS_UNDEFINED);
      EXPECT_TRUE(WaitForDeletedRecords(1));
    } else {
      // A plain removal whose teardown fails keeps its record, marked PS_REMOVED in memory and in
      // the store, so that the wish to remove it is not lost. The hook stays silent because
      // nothing was deleted.
      ASSERT_TRUE(WaitFor(yorngrpc::POS_FAILED, yorngrpc::PS_REMOVED));
      EXPECT_EQ(Errors(), std::vector<std::string>{"rpc error: code = Unavailable desc = agent a0 unreachable"});
      EXPECT_EQ(StoredReadyState(), yorngrpc::PS_REMOVED);
      EXPECT_EQ(deleted_, 0);
    }
    controller_->Close();
    testing::Mock::VerifyAndClearExpectations(&yorn_);
  }
}

TEST_F(ControllerTest, ForcedRemovalDuringACreateIsNotOverwrittenByTheCancelledCreate) {
  std::atomic<bool> create_ended = false;
  std::atomic<bool> release_teardown = false;
  EXPECT_CALL(yorn_, ConfigurePartition).WillOnce(Invoke([&](const Context& ctx, auto&&...) {
    Result<void> cancelled = UntilCancelled(ctx);
    // Set before the mock returns, so the controller has yet to handle the cancelled result. That
    // is why the test goes on watching the status for 200 ms afterwards instead of reading it
    // once.
    create_ended = true;
    return cancelled;
  }));
  // Holds the removal open, so that the late end of the create has a running removal it could
  // overwrite.
  EXPECT_CALL(yorn_, TeardownPartition).WillOnce(Invoke([&](auto&&...) {
    EXPECT_TRUE(test::WaitUntil([&] { return release_teardown.load(); }, 30s));
    return Result<void>();
  }));
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_PENDING, false));
  ASSERT_TRUE(controller_->ClosePartition(kP1, true));
  ASSERT_TRUE(test::WaitUntil([&] { return create_ended.load(); }, 30s));
  // The cancelled create ends while the removal runs; the removal's state
  // stays.
  EXPECT_FALSE(test::WaitUntil([&] { return Status().operation_state() != yorngrpc::POS_REMOVING; }, 200ms));
  // The create's "context canceled" belongs to an operation that the removal has replaced and must
  // not show among the removal's errors.
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_REMOVED);
  release_teardown = true;
  ASSERT_TRUE(WaitForRemoval());
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_UNDEFINED);
}

TEST_F(ControllerTest, StopInterruptsACreateThatThenAddsItsOwnError) {
  std::atomic<int> configures = 0;
  EXPECT_CALL(yorn_, ConfigurePartition).WillOnce(Invoke([&](const Context& ctx, auto&&...) {
    ++configures;
    return UntilCancelled(ctx);
  }));
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_PENDING, false));
  // Waits for the configure call to be under way, so the stop interrupts a running call and not a
  // task that has not reached the agents.
  ASSERT_TRUE(test::WaitUntil([&] { return configures == 1; }, 30s));
  ASSERT_TRUE(controller_->StopPartitionOperation(kP1));
  // The stop adds its text at once and the cancelled create adds its own when it returns, so the
  // second entry comes later and has to be waited for.
  ASSERT_TRUE(test::WaitUntil([&] { return Errors().size() == 2; }, 30s));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Operation interrupted", "context canceled"}));
  EXPECT_EQ(Status().operation_state(), yorngrpc::POS_FAILED);
  EXPECT_EQ(Status().ready_state(), yorngrpc::PS_ERROR);
}

// ---- A full disk ----

TEST_F(ControllerTest, PlainRemovalOnAFullDiskStartsNothingAndAForcedOneAnswersOnlyOnceItRuns) {
  for (const bool force_after : {false, true}) {
    SCOPED_TRACE(force_after ? "removed by force once the disk has room" : "removed once the disk has room");
    (void)storage_->DeletePartition(kP1);
    // RefusedSteps reads the whole log, so records of the first pass would be counted again in the
    // second.
    log_.Clear();
    Start();
    ASSERT_TRUE(Open(yorngrpc::PS_ACTIVE, true));
    // Holds only while the disk is full: the clearing after the refusals lifts it, and the removal
    // that follows may then tear the partition down.
    EXPECT_CALL(yorn_, TeardownPartition).Times(0);
    // Comes after Open, whose insert needs a store that still takes writes.
    state_->FailWrites(kDiskFull);
    for (const bool force : {false, true}) {
      const Result<void> refused = controller_->ClosePartition(kP1, force);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message(), kReadyStateRefused);
      // Nothing runs, and the record says so.
      const yorngrpc::PartitionStatus status = Status();
      EXPECT_EQ(status.operation_state(), yorngrpc::POS_IDLE);
      EXPECT_EQ(status.ready_state(), yorngrpc::PS_ACTIVE);
      EXPECT_EQ(status.errors_size(), 0);
    }
    // One refused write for each of the two calls, both at the registration, so the removal ends
    // before it has a task to undo.
    EXPECT_EQ(RefusedSteps(), (std::vector<std::string>(2, "register_partition_operation")));
    testing::Mock::VerifyAndClearExpectations(&yorn_);

    state_->FailWrites(std::nullopt);
    ASSERT_TRUE(controller_->ClosePartition(kP1, force_after));
    ASSERT_TRUE(WaitForRemoval());
    EXPECT_EQ(StoredReadyState(), yorngrpc::PS_UNDEFINED);
    controller_->Close();
  }
}

TEST_F(ControllerTest, ForcedRemovalMakesTheRemovalUnderWayForced) {
  std::atomic<bool> release = false;
  EXPECT_CALL(yorn_, TeardownPartition).WillOnce(Invoke([&](auto&&...) -> Result<void> {
    EXPECT_TRUE(test::WaitUntil([&] { return release.load(); }, 30s));
    // The failure is returned only after the forced call was made, so the running removal has to
    // look at the force flag when the teardown ends and not when it began. One teardown is
    // expected: it is not tried again.
    return Fail(Error("agent a0 unreachable"));
  }));
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_ACTIVE, true));
  ASSERT_TRUE(controller_->ClosePartition(kP1, false));
  // The call is refused because a removal is running, yet it still leaves its mark on that
  // removal. The error alone does not tell the caller so.
  const Result<void> forced = controller_->ClosePartition(kP1, true);
  ASSERT_FALSE(forced);
  EXPECT_EQ(forced.error().message(), "an operation is already running on partition: p1, state: POS_REMOVING");
  release = true;
  // The failed teardown no longer keeps the partition.
  ASSERT_TRUE(WaitForRemoval());
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_UNDEFINED);
}

// ---- Close ----

TEST_F(ControllerTest, CloseEndsRunningTasksAndRecordsNothing) {
  std::atomic<int> running = 0;
  EXPECT_CALL(yorn_, ConfigurePartition).WillOnce(Invoke([&](const Context& ctx, auto&&...) {
    ++running;
    return UntilCancelled(ctx);
  }));
  // Has Close end the loops as well as the task; with periods of a millisecond they are passing
  // while it runs.
  options_.health_check_loop_enabled = true;
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_PENDING, false));
  ASSERT_TRUE(test::WaitUntil([&] { return running == 1; }, 30s));
  const auto closing = std::chrono::steady_clock::now();
  controller_->Close();
  // Well before the task's deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - closing, 60s);
  // The create stays pending in the store, as after a process exit.
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_PENDING);
  // The status can still be read after Close and shows the create as it was: the cancelled task
  // wrote neither a failure nor an error.
  EXPECT_EQ(Status().operation_state(), yorngrpc::POS_CREATING);
}

// ---- The loops ----

// The retry and health loops on, passing every millisecond.
class ControllerLoopsTest : public ControllerTest {
 protected:
  // Runs after the base constructor, which switched the loops off.
  ControllerLoopsTest() { options_.health_check_loop_enabled = true; }

  // The events `names` in the order written.
  std::vector<std::string> EventsInOrder(const std::set<std::string>& names) {
    std::vector<std::string> events;
    for (const nlohmann::json& record : log_.Records()) {
      const std::string event = record["ev"];
      if (!names.contains(event)) continue;
      // The retry number is joined to the name, giving entries such as "retrying_open_partition
      // 0". Partitions are not told apart, so tests that also run p2 use EventsOfP1 instead.
      if (record["detail"].contains("retry_count")) {
        events.push_back(fmt::format("{} {}", event, record["detail"]["retry_count"].get<std::string>()));
      } else {
        events.push_back(event);
      }
    }
    return events;
  }

  // A second partition p2 in error whose every reset fails at teardown:
  // it uses up its retries within a few passes of the loops. Called before
  // Start.
  void PrepareClock() {
    // The default applies to p1 as well and stays for the rest of the test, so p1 can't be torn
    // down with success after this call.
    ON_CALL(yorn_, TeardownPartition).WillByDefault(Return(Fail(Error("detach refused"))));
    PartitionState state;
    state.ready_state = yorngrpc::PS_ERROR;
    ASSERT_TRUE(storage_->InsertPartition(kClock, state));
  }

  // Waits until the loops have passed over every partition several times:
  // until p2 has used up its retries.
  void WaitForSeveralPasses() {
    // p2 is opened only here, so the passes it measures all come after the state the test has just
    // set up. Opening it as at start-up begins no task; the loops find it in error and reset it.
    fabric::Partition partition = fabric_testing::PartitionOf({fabric_testing::SegmentOf({"a0"})});
    partition.ready_state = yorngrpc::PS_ERROR;
    PartitionControllerOptions options;
    options.startup = true;
    ASSERT_TRUE(controller_->OpenPartition(kClock, partition, options));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          const Result<yorngrpc::PartitionStatus> status = controller_->GetPartitionStatus(kClock);
          return status->operation_state() == yorngrpc::POS_FAILED &&
                 status->auto_reset_retry_count() == options_.max_retries_partition_operations;
        },
        30s));
  }

  // The records of `event` about partition p1.
  std::vector<nlohmann::json> EventsOfP1(std::string_view event) {
    std::vector<nlohmann::json> events = log_.Events(event);
    // Matches the bare "p1". Events that write the identifier as "p1(a1)" are dropped, so check an
    // event's form before counting it this way.
    std::erase_if(events, [](const nlohmann::json& record) { return record["detail"]["partition_id"] != "p1"; });
    return events;
  }

  const AllocationPartitionID kClock{AllocationID("a1"), PartitionID("p2")};
};

// A create whose activation the full disk refuses is not shown active:
// it fails with the store's error, keeps the ready state the store keeps,
// and is created again by the retry loop once the disk has room; after a
// restart the partition is what the status said.
TEST_F(ControllerLoopsTest, CreateWhoseActivationTheDiskRefusesFailsAndIsRetried) {
  std::atomic<bool> release = false;
  // Two calls for the whole test: the first create and the retry that succeeds. The retries
  // refused at registration must not reach the agents, nor may the restart at the end.
  EXPECT_CALL(yorn_, ConfigurePartition)
      .WillOnce(Invoke([&](auto&&...) {
        EXPECT_TRUE(test::WaitUntil([&] { return release.load(); }, 30s));
        return Result<void>();
      }))
      .WillOnce(Return(Result<void>()));
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_PENDING, false));
  // Filled after Open has stored the partition and while configure is held, so the activation is
  // the first write to fail.
  state_->FailWrites(kDiskFull);
  release = true;
  ASSERT_TRUE(WaitFor(yorngrpc::POS_FAILED, yorngrpc::PS_PENDING));
  EXPECT_EQ(Errors(), std::vector<std::string>{std::string(kReadyStateRefused)});
  EXPECT_FALSE(controller_->GetPartitionQcuofConfig(kP1, -1));
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_PENDING);
  // The retry loop's registrations are refused too while the disk is full.
  ASSERT_TRUE(test::WaitUntil([&] { return RefusedSteps().size() >= 3; }, 30s));
  // Only the first three steps are compared, since the loop tries again every millisecond and goes
  // on adding refused registrations.
  const std::vector<std::string> steps = RefusedSteps();
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 3),
            (std::vector<std::string>{"set_partition_active", "set_partition_failed", "register_partition_operation"}));
  EXPECT_EQ(Status().operation_state(), yorngrpc::POS_FAILED);

  state_->FailWrites(std::nullopt);
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE));
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_ACTIVE);
  EXPECT_TRUE(controller_->GetPartitionQcuofConfig(kP1, -1));
  controller_->Close();

  // A new controller over the same store; the record is there already, so Open does not write it
  // again.
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_ACTIVE, true));
  EXPECT_EQ(Status().ready_state(), yorngrpc::PS_ACTIVE);
}

TEST_F(ControllerLoopsTest, FailedCreateIsRetriedUpToTheLimitRelocatingAsConfigured) {
  struct Case {
    std::string name;
    std::uint32_t max_retries;
    // In the lists below, the retry whose number equals this value stays in place and the others
    // relocate: with 2, retry 2 has no relocation after it while 0, 1 and 3 to 9 do; with 0, only
    // retry 0 has none. A partition that is not relocatable stays put at every retry.
    std::uint32_t in_place;  // MaxRetriesPartitionOpWithoutNewAllocation
    bool relocatable;
    std::vector<std::string> events;
  };
  const std::string retry = "retrying_open_partition";
  // Relocations fail in this test and show by this event. The retry configures the partition all
  // the same, as the expected number of calls proves.
  const std::string moved = "reallocate_partition_failed_while_creating";
  const std::vector<Case> cases = {
      {"defaults",
       10,
       2,
       true,
       {retry + " 0", moved, retry + " 1", moved, retry + " 2", retry + " 3", moved, retry + " 4", moved, retry + " 5",
        moved, retry + " 6", moved, retry + " 7", moved, retry + " 8", moved, retry + " 9", moved}},
      {"every retry but the first moves", 3, 0, true, {retry + " 0", retry + " 1", moved, retry + " 2", moved}},
      {"one retry", 1, 2, true, {retry + " 0", moved}},
      {"never moved", 3, 2, false, {retry + " 0", retry + " 1", retry + " 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)storage_->DeletePartition(kP1);
    log_.Clear();
    options_.max_retries_partition_operations = c.max_retries;
    options_.max_retries_partition_op_without_new_allocation = c.in_place;
    EXPECT_CALL(yorn_, ConfigurePartition)
        .Times(static_cast<int>(c.max_retries) + 1)
        .WillRepeatedly(Return(Fail(Error("qcu 2 not ready"))));
    Start();
    PartitionControllerOptions options;
    options.relocatable = c.relocatable;
    ASSERT_TRUE(Open(yorngrpc::PS_PENDING, false, options));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          const yorngrpc::PartitionStatus status = Status();
          // The count reaches the limit when the last retry begins, so the failed state is needed
          // too; otherwise the test could close the controller during that retry.
          return status.operation_state() == yorngrpc::POS_FAILED && status.auto_reset_retry_count() == c.max_retries;
        },
        30s));
    controller_->Close();
    EXPECT_EQ(EventsInOrder({retry, moved}), c.events);
    EXPECT_EQ(Status().max_auto_reset_retries(), 10u);
    EXPECT_TRUE(Status().has_last_auto_reset_time());
    testing::Mock::VerifyAndClearExpectations(&yorn_);
  }
}

// The server's stop while a retry's relocation searches: the search ends,
// the retry is logged as stopped (no error), starts no task, and leaves the
// partition failed, stored in error; from then on no pass begins a retry.
// After a restart, the partition stored in error is reset.
TEST_F(ControllerLoopsTest, TheStopEndsARetrysRelocationAndBeginsNoOther) {
  ClusterState cluster;
  cluster.spec = fabric_testing::StoredCluster({}).spec();
  // Without a stored cluster the relocation would fail at once and never reach the agent
  // inspection that the test holds.
  ASSERT_TRUE(storage_->InsertCluster(ClusterID("c1"), cluster));
  const Context stop = Context::Background().WithCancel();
  // The copy shares its cancellation with the local, which is how the test plays the server's
  // stop.
  options_.stop = stop;
  std::atomic<int> configures = 0;
  // Fails the first create so that the loop begins retry 0, whose relocation is the one cut short.
  ON_CALL(yorn_, ConfigurePartition).WillByDefault(Invoke([&](auto&&...) -> Result<void> {
    ++configures;
    return Fail(Error("qcu 2 not ready"));
  }));
  // The relocation's search waits on its inspection until its context ends.
  std::atomic<bool> searching = false;
  ON_CALL(yorn_, InspectAgents).WillByDefault(Invoke([&](const Context& ctx) {
    searching = true;
    while (Sleep(ctx, 1s)) {
    }
    return AgentInspection();
  }));
  Start();
  PartitionControllerOptions relocatable;
  relocatable.relocatable = true;
  ASSERT_TRUE(Open(yorngrpc::PS_PENDING, false, relocatable));
  ASSERT_TRUE(test::WaitUntil([&] { return searching.load(); }, 30s));
  // The retry registered its create before it relocates.
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_PENDING);
  stop.Cancel();

  ASSERT_TRUE(WaitFor(yorngrpc::POS_FAILED, yorngrpc::PS_ERROR));
  const std::vector<nlohmann::json> stopped = EventsOfP1("reallocate_partition_stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0]["sv"], "info");
  EXPECT_EQ(stopped[0]["detail"]["what"], "context canceled");
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_ERROR);
  // The loops go on every millisecond: none begins a retry, so no other
  // relocation is cut short and no task configures the partition again.
  EXPECT_FALSE(
      test::WaitUntil([&] { return configures > 1 || EventsOfP1("reallocate_partition_stopped").size() > 1; }, 200ms));
  controller_->Close();
  // The first create is the only one that reached the agents: the stopped retry had been
  // registered but started no task.
  EXPECT_EQ(configures, 1);
  EXPECT_TRUE(EventsOfP1("reallocate_partition_failed_while_creating").empty());
  EXPECT_EQ(EventsInOrder({"retrying_open_partition"}), std::vector<std::string>{"retrying_open_partition 0"});

  // The old context stays cancelled, and a controller built with it would begin no retry, so the
  // restart needs a fresh one.
  options_.stop = Context::Background();
  // Takes precedence over the failing default set above, for the one configure of the reset.
  EXPECT_CALL(yorn_, ConfigurePartition).WillOnce(Return(Result<void>()));
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_ERROR, true));
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE));
  EXPECT_EQ(EventsOfP1("recoverying_failed_partition").size(), 1u);
}

TEST_F(ControllerLoopsTest, StoppedCreateIsRemovedForcibly) {
  std::atomic<int> configures = 0;
  ON_CALL(yorn_, ConfigurePartition).WillByDefault(Invoke([&](const Context& ctx, auto&&...) {
    ++configures;
    return UntilCancelled(ctx);
  }));
  // The failed teardown does not keep the partition, which shows that the loop's removal is a
  // forced one. With the loops off, the same stop leaves the partition failed and in error.
  EXPECT_CALL(yorn_, TeardownPartition).WillOnce(Return(Fail(Error("agent a0 unreachable"))));
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_PENDING, false));
  ASSERT_TRUE(test::WaitUntil([&] { return configures == 1; }, 30s));
  ASSERT_TRUE(controller_->StopPartitionOperation(kP1));
  ASSERT_TRUE(WaitForRemoval());
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_UNDEFINED);
  EXPECT_TRUE(WaitForDeletedRecords(1));
  EXPECT_EQ(EventsInOrder({"retrying_remove_partition"}), std::vector<std::string>{"retrying_remove_partition 0"});
}

TEST_F(ControllerLoopsTest, IdlePartitionsFromStartup) {
  struct Case {
    std::string name;
    PartitionReadyState stored;
    bool removed;
  };
  for (const Case& c : std::vector<Case>{{"marked for removal", yorngrpc::PS_REMOVED, true},
                                         {"pending", yorngrpc::PS_PENDING, false}}) {
    SCOPED_TRACE(c.name);
    (void)storage_->DeletePartition(kP1);
    log_.Clear();
    // Only the pending case needs p2, to prove that the loops have passed without touching p1. The
    // marked case runs first because the failing teardown would stay in force for it.
    if (!c.removed) PrepareClock();
    Start();
    ASSERT_TRUE(Open(c.stored, true));
    if (c.removed) {
      ASSERT_TRUE(WaitForRemoval());
      EXPECT_EQ(log_.Events("removing_failed_partition").size(), 1u);
      EXPECT_EQ(StoredReadyState(), yorngrpc::PS_UNDEFINED);
    } else {
      WaitForSeveralPasses();
      EXPECT_EQ(Status().operation_state(), yorngrpc::POS_IDLE);
      EXPECT_EQ(Status().ready_state(), yorngrpc::PS_PENDING);
    }
    controller_->Close();
  }
}

TEST_F(ControllerLoopsTest, WithoutAutoResetOnlyTheHealthLoopActs) {
  yorngrpc::QCUStatus configuring;
  // A QCU that is still being configured is not what an active partition should have, so the
  // health check puts the partition in error.
  configuring.mutable_status()->set_config_state(yorngrpc::CONFIGURE_STATE_STARTED);
  ON_CALL(yorn_, GetPartitionQCUStatus).WillByDefault(Return(std::vector<yorngrpc::QCUStatus>{configuring}));
  PrepareClock();
  Start();
  PartitionControllerOptions options;
  options.disable_auto_reset = true;
  ASSERT_TRUE(Open(yorngrpc::PS_ACTIVE, true, options));
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ERROR));
  WaitForSeveralPasses();
  EXPECT_EQ(Status().operation_state(), yorngrpc::POS_IDLE);
  EXPECT_EQ(Status().ready_state(), yorngrpc::PS_ERROR);
  // The status reports no retries at all for such a partition, in place of the configured limit.
  EXPECT_EQ(Status().max_auto_reset_retries(), 0u);
  EXPECT_TRUE(EventsOfP1("recoverying_failed_partition").empty());
}

TEST_F(ControllerLoopsTest, CountedHealthFailuresPutThePartitionInErrorAndTheResetRepairsIt) {
  // Status queries: fail, fail, pass, pass, fail (the third failure), then
  // pass for good.
  std::atomic<int> queries = 0;
  ON_CALL(yorn_, GetPartitionQCUStatus)
      .WillByDefault(Invoke([&](auto&&...) -> Result<std::vector<yorngrpc::QCUStatus>> {
        const int query = ++queries;
        // With the limit of 3 from max_connect_agent_retries, queries 1 and 2 count to 1 and 2,
        // the passes at 3 and 4 leave the count alone, and query 5 is the third failure: the count
        // returns to 0 and the partition goes to error.
        if (query == 1 || query == 2 || query == 5) return Fail(Error("agent a0 unreachable"));
        return std::vector<yorngrpc::QCUStatus>{};
      }));
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_ACTIVE, true));
  // The partition is idle and active from the start, so waiting for that alone could end before
  // the first failure. Start-up begins no task, so the first "successful" record is the reset's.
  ASSERT_TRUE(test::WaitUntil([&] { return !log_.Events("successful").empty(); }, 30s));
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE));
  std::vector<std::string> counted;
  for (const nlohmann::json& record : log_.Events("yorn_partition_cannot_get_qcu_status")) {
    EXPECT_FALSE(record.contains("tags"));
    counted.push_back(record["detail"]["retries"]);
  }
  EXPECT_EQ(counted, (std::vector<std::string>{"1", "2", "0"}));
  EXPECT_EQ(log_.Events("recoverying_failed_partition").size(), 1u);
  // The first reset succeeded, and it is not counted as a retry.
  EXPECT_EQ(Status().auto_reset_retry_count(), 0u);
}

TEST_F(ControllerLoopsTest, QcuThatStaysBrokenStopsAfterTheRetryLimit) {
  // The health check puts the partition in error, one recovery reset fails on the QCU's
  // attributes, and retries 0 and 1 fail the same way: three resets in all, and then the loop
  // leaves the partition alone.
  options_.max_retries_partition_operations = 2;
  ON_CALL(yorn_, GetPartitionQCUAttributes)
      .WillByDefault(Return(std::vector<std::map<std::string, std::string>>{{{"qcu error state", "ecc"}}}));
  EXPECT_CALL(yorn_, TeardownPartition).Times(0);
  Start();
  ASSERT_TRUE(Open(yorngrpc::PS_ACTIVE, true));
  ASSERT_TRUE(test::WaitUntil(
      [&] {
        const yorngrpc::PartitionStatus status = Status();
        return status.operation_state() == yorngrpc::POS_FAILED && status.auto_reset_retry_count() == 2;
      },
      30s));
  EXPECT_EQ(Status().ready_state(), yorngrpc::PS_ERROR);
  EXPECT_FALSE(log_.Events("yorn_partition_qcu_attribute_error").empty());
  EXPECT_EQ(EventsInOrder({"recoverying_failed_partition", "retrying_reset_partition"}),
            (std::vector<std::string>{"recoverying_failed_partition", "retrying_reset_partition 0",
                                      "retrying_reset_partition 1"}));
}

}  // namespace
}  // namespace qavo
