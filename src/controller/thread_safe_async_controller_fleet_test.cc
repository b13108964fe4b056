// The partition controller against the simulated fleet over real gRPC: a
// partition is placed, configured in the background, watched by the health
// loop, reset, relocated and removed, and comes back after a restart of
// the controller; the loops pass every few milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <grpcpp/support/status.h>

#include "controller/placement/placement_lookups.h"
#include "controller/thread_safe_async_controller.h"
#include "storage/json_storage.h"
#include "testing/fleet/partition_fleet_testing.h"
#include "testing/fleet/stored_fleet_testing.h"
#include "testing/mocks/memory_storage_testing.h"
#include "yorn-sim/bench/process_figures.h"
#include "yorn-sim/control/overrides.h"

namespace qavo::test {
namespace {

using std::chrono_literals::operator""s;
using std::chrono_literals::operator""ms;

const AllocationID kAllocation("a1");
const AllocationPartitionID kId{kAllocation, PartitionID("p1")};
constexpr std::string_view kReady = "CONFIGURE_STATE_READY";
constexpr std::string_view kDetached = "ATTACH_STATE_DETACHED";

// One domain of two machines, d0-m0 and d0-m1, stored as cluster c1 with
// allocation a1 of both; a controller with its loops on.
class ControllerFleetTest : public PartitionFleetTest {
 protected:
  void SetUp() override {
    yornsim::GeneratorOptions fleet;
    fleet.machines_per_domain = 2;
    ASSERT_NO_FATAL_FAILURE(StartPartitionFleet(fleet));
    storage_ = std::make_unique<JsonStorage>(std::make_unique<MemoryState>(StoredFleetDocument(1, 2, kAllocation)),
                                             log_.logger());
    controller_options_.partition_op_retry_interval = 5ms;
    controller_options_.partition_health_poll_interval = 5ms;
    controller_options_.max_retries_partition_operations = 2;
    StartController();
  }

  void TearDown() override {
    controller_->Close();
    PartitionFleetTest::TearDown();
  }

  void StartController() {
    controller_ = NewThreadSafeAsyncControllerWithOptions(controller_options_, *core_, *storage_, log_.logger());
  }

  // Places p1 on the first free machine of a1 and starts its create.
  void Create(bool relocatable = false) {
    PartitionAllocationOptions request;
    request.partition_requirements.set_id("p1");
    request.partition_requirements.set_size(4);
    request.partition_requirements.set_allocation_id(kAllocation.String());
    request.allowed_allocations.Add(kAllocation.String());
    request.qcuof_server_version = "2.1.0";
    request.relocatable = relocatable;
    Result<AllocatedPartition> placed = controller_->AllocatePartition(Context::Background(), request);
    ASSERT_TRUE(placed) << placed.error().message();
    ASSERT_TRUE(controller_->OpenPartition(kId, placed->yorn_partition, placed->controller_options));
  }

  // Re-creates the controller's record of p1 from the store, as the
  // server does at start-up.
  void Restore() {
    const Result<AllocatedPartitionStates> stored = storage_->ListPartitions(kAllocation);
    ASSERT_TRUE(stored);
    const PartitionState& state = stored->at(kId);
    Result<fabric::Partition> partition =
        LookupPartitionCluster(*state.spec, *storage_, core_->InspectAgents(Context::Background()).infos);
    ASSERT_TRUE(partition) << partition.error().message();
    partition->ready_state = state.ready_state;
    PartitionControllerOptions options;
    options.startup = true;
    options.relocatable = state.relocatable;
    ASSERT_TRUE(controller_->OpenPartition(kId, *partition, options));
  }

  yorngrpc::PartitionStatus Status() {
    const Result<yorngrpc::PartitionStatus> status = controller_->GetPartitionStatus(kId);
    return status.value_or(yorngrpc::PartitionStatus());
  }

  bool WaitFor(yorngrpc::PartitionOperationState operation, yorngrpc::PartitionReadyState ready) {
    return WaitUntil(
        [&] {
          const Result<yorngrpc::PartitionStatus> status = controller_->GetPartitionStatus(kId);
          return status && status->operation_state() == operation && status->ready_state() == ready;
        },
        60s);
  }

  // Waits until the retry loop is done with p1, idle and active or failed
  // with every retry spent, and whether it ended as `operation` and
  // `ready`: a test that expects the one fails as soon as the other comes.
  bool SettlesAs(yorngrpc::PartitionOperationState operation, yorngrpc::PartitionReadyState ready) {
    yorngrpc::PartitionStatus status;
    const bool settled = WaitUntil(
        [&] {
          status = Status();
          return (status.operation_state() == yorngrpc::POS_IDLE && status.ready_state() == yorngrpc::PS_ACTIVE) ||
                 (status.operation_state() == yorngrpc::POS_FAILED &&
                  status.auto_reset_retry_count() == controller_options_.max_retries_partition_operations);
        },
        60s);
    return settled && status.operation_state() == operation && status.ready_state() == ready;
  }

  // Waits until the retry loop takes p1 up, once the health loop has
  // found it wrong through `probe` on `machine`, and whether it did. The
  // health loop puts a partition in error within the pass that finds it
  // wrong and probes it again only after the retry loop's reset: a third
  // probe without that says the partition was left as it was.
  bool TakenUpForRecovery(const std::string& machine, const std::string& probe) {
    const std::size_t probes = Received(machine, probe);
    const auto taken_up = [&] { return !log_.Events("recoverying_failed_partition").empty(); };
    (void)WaitUntil([&] { return taken_up() || Received(machine, probe) > probes + 2; }, 60s);
    return taken_up();
  }

  // The machine the record's partition is on.
  std::string PlacedMachine() {
    const Result<AllocatedPartitionStates> stored = storage_->ListPartitions(kAllocation);
    const std::uint32_t position = stored->at(kId).spec->qcus(0).topology_id();
    return FleetMachine(0, static_cast<int>(position) / kStoredFleetQcusPerMachine);
  }

  yorngrpc::PartitionReadyState StoredReadyState() {
    const Result<AllocatedPartitionStates> stored = storage_->ListPartitions(kAllocation);
    const auto partition = stored->find(kId);
    return partition == stored->end() ? yorngrpc::PS_UNDEFINED : partition->second.ready_state;
  }

  std::unique_ptr<Storage> storage_;
  ThreadSafeAsyncControllerOptions controller_options_;
  ControllerPtr controller_;
};

TEST_F(ControllerFleetTest, CreateResetRemove) {
  ASSERT_NO_FATAL_FAILURE(Create());
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)) << log_.Text();
  EXPECT_EQ(PlacedMachine(), "d0-m0");
  EXPECT_EQ(QcuStates("d0-m0"), Every(kReady, kDetached));
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_ACTIVE);
  const Result<yorngrpc::PartitionConfig> config = controller_->GetPartitionQcuofConfig(kId, -1);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->kxd_configs_size(), 1);

  const std::size_t teardowns = Seqs("QcuService/Teardown").size();
  ASSERT_TRUE(controller_->ResetPartition(kId, false));
  ASSERT_TRUE(WaitUntil([&] { return Seqs("QcuService/Teardown").size() > teardowns; }, 60s));
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)) << log_.Text();
  EXPECT_EQ(QcuStates("d0-m0"), Every(kReady, kDetached));

  ASSERT_TRUE(controller_->ClosePartition(kId, false));
  ASSERT_TRUE(WaitUntil([&] { return !controller_->GetPartitionStatus(kId); }, 60s)) << log_.Text();
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_UNDEFINED);
  EXPECT_NE(QcuStates("d0-m0"), Every(kReady, kDetached));
}

TEST_F(ControllerFleetTest, RestartRestoresAnActivePartitionWithoutConfiguringIt) {
  ASSERT_NO_FATAL_FAILURE(Create());
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)) << log_.Text();
  controller_->Close();
  const std::size_t trainings = Seqs("QcuService/Training").size();

  StartController();
  ASSERT_NO_FATAL_FAILURE(Restore());
  EXPECT_EQ(Status().operation_state(), yorngrpc::POS_IDLE);
  EXPECT_EQ(Status().ready_state(), yorngrpc::PS_ACTIVE);
  EXPECT_TRUE(controller_->GetPartitionQcuofConfig(kId, 0));
  // The health loop has looked at it, and nothing configured it again.
  const std::size_t statuses = Seqs("QcuService/GetQCUStatus").size();
  ASSERT_TRUE(WaitUntil([&] { return Seqs("QcuService/GetQCUStatus").size() > statuses + 2; }, 60s));
  EXPECT_EQ(Seqs("QcuService/Training").size(), trainings);
  EXPECT_EQ(Status().ready_state(), yorngrpc::PS_ACTIVE);
}

// Close cancels the health check's agent calls; a probe it cut short must
// not put the partition in error, or the next start would reset and
// reconfigure a partition that was serving.
TEST_F(ControllerFleetTest, CloseDuringAHealthCheckLeavesThePartitionActive) {
  for (const std::string probe : {"ServiceService/GetStatus", "InfoService/GetQcuAttributes"}) {
    SCOPED_TRACE(probe);
    ASSERT_NO_FATAL_FAILURE(Create());
    ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)) << log_.Text();
    ASSERT_EQ(StoredReadyState(), yorngrpc::PS_ACTIVE);
    const std::string machine = PlacedMachine();
    const std::size_t probes = Received(machine, probe);
    SetFault(machine, probe, grpc::StatusCode::OK, {}, /*hang=*/true);
    ASSERT_TRUE(WaitUntil([&] { return Received(machine, probe) > probes; }, 60s));

    controller_->Close();
    EXPECT_EQ(StoredReadyState(), yorngrpc::PS_ACTIVE) << log_.Text();

    ASSERT_TRUE(fleet_->RemoveFault(machine, probe));
    StartController();
    ASSERT_NO_FATAL_FAILURE(Restore());
    ASSERT_TRUE(controller_->ClosePartition(kId, true));
    ASSERT_TRUE(WaitUntil([&] { return !controller_->GetPartitionStatus(kId); }, 60s)) << log_.Text();
  }
}

TEST_F(ControllerFleetTest, HealthLoopSeesAQcuGoBadAndTheResetRepairsIt) {
  ASSERT_NO_FATAL_FAILURE(Create());
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)) << log_.Text();
  yornsim::QcuOverride configuring;
  configuring.config_state = yorngrpc::CONFIGURE_STATE_STARTED;
  ASSERT_TRUE(yornsim::OverrideQcu(fleet_->model(), "d0-m0", 2, configuring));

  ASSERT_TRUE(TakenUpForRecovery("d0-m0", "QcuService/GetQCUStatus")) << log_.Text();
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)) << log_.Text();
  EXPECT_EQ(QcuStates("d0-m0"), Every(kReady, kDetached));
  // A reset from the error state is not counted as a retry.
  EXPECT_EQ(Status().auto_reset_retry_count(), 0u);
  EXPECT_FALSE(Status().has_last_auto_reset_time());
}

TEST_F(ControllerFleetTest, QcuThatStaysInErrorStopsAfterTheRetryLimit) {
  ASSERT_NO_FATAL_FAILURE(Create());
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)) << log_.Text();
  yornsim::QcuOverride broken;
  broken.attributes["qcu error state"] = "ecc errors";
  ASSERT_TRUE(yornsim::OverrideQcu(fleet_->model(), "d0-m0", 1, broken));

  ASSERT_TRUE(WaitUntil(
      [&] {
        const yorngrpc::PartitionStatus status = Status();
        return status.operation_state() == yorngrpc::POS_FAILED && status.auto_reset_retry_count() == 2;
      },
      60s))
      << log_.Text();
  EXPECT_EQ(Status().ready_state(), yorngrpc::PS_ERROR);
  EXPECT_EQ(Status().errors(0), "qcu is in error state: ecc errors");
  EXPECT_EQ(log_.Events("retrying_reset_partition").size(), 2u);
}

TEST_F(ControllerFleetTest, RelocatablePartitionMovesAwayFromFailingQcus) {
  SetFault("d0-m0", "QcuService/Training", grpc::StatusCode::INTERNAL);
  ASSERT_NO_FATAL_FAILURE(Create(/*relocatable=*/true));
  ASSERT_TRUE(SettlesAs(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)) << log_.Text();
  EXPECT_EQ(PlacedMachine(), "d0-m1");
  EXPECT_EQ(QcuStates("d0-m1"), Every(kReady, kDetached));
  EXPECT_EQ(Status().auto_reset_retry_count(), 0u);
}

TEST_F(ControllerFleetTest, ARelocatablePartitionWhoseResetFailsIsMovedByTheRetry) {
  ASSERT_NO_FATAL_FAILURE(Create(/*relocatable=*/true));
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)) << log_.Text();
  ASSERT_EQ(PlacedMachine(), "d0-m0");
  SetFault("d0-m0", "QcuService/Training", grpc::StatusCode::INTERNAL);

  ASSERT_TRUE(controller_->ResetPartition(kId, false));
  ASSERT_TRUE(WaitUntil([&] { return !log_.Events("retrying_reset_partition").empty(); }, 60s)) << log_.Text();
  ASSERT_TRUE(SettlesAs(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)) << log_.Text();
  EXPECT_EQ(PlacedMachine(), "d0-m1");
  EXPECT_EQ(QcuStates("d0-m1"), Every(kReady, kDetached));
}

// A partition whose QCUoF service stops answering is put in error by the
// health loop, and the retry loop resets it.
TEST_F(ControllerFleetTest, AFailedServiceCheckPutsThePartitionInErrorForTheRetryLoop) {
  ASSERT_NO_FATAL_FAILURE(Create());
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)) << log_.Text();
  const std::string machine = PlacedMachine();
  SetFault(machine, "ServiceService/GetStatus", grpc::StatusCode::INTERNAL);

  ASSERT_TRUE(TakenUpForRecovery(machine, "ServiceService/GetStatus")) << log_.Text();
  const std::vector<nlohmann::json> failed = log_.Events("yorn_partition_service_status_check_failed");
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0]["tags"]["operation"], "async_check_partitions_health");
  EXPECT_EQ(failed[0]["detail"]["partition_id"], "p1");
  // Not a counted failure: the first one is enough.
  EXPECT_TRUE(log_.Events("yorn_partition_cannot_get_qcu_status").empty());
}

TEST_F(ControllerFleetTest, NonRelocatableTwinEndsFailed) {
  SetFault("d0-m0", "QcuService/Training", grpc::StatusCode::INTERNAL);
  ASSERT_NO_FATAL_FAILURE(Create(/*relocatable=*/false));
  ASSERT_TRUE(SettlesAs(yorngrpc::POS_FAILED, yorngrpc::PS_ERROR)) << log_.Text();
  EXPECT_EQ(PlacedMachine(), "d0-m0");
  EXPECT_EQ(Received("d0-m1", "QcuService/Attach"), 0u);
}

TEST_F(ControllerFleetTest, ForcedRemovalDuringACreate) {
  SetFault("d0-m0", "QcuService/Training", grpc::StatusCode::OK, {}, /*hang=*/true);
  ASSERT_NO_FATAL_FAILURE(Create());
  ASSERT_TRUE(WaitUntil([&] { return !Seqs("QcuService/Training").empty(); }, 60s));
  ASSERT_TRUE(controller_->ClosePartition(kId, true));
  ASSERT_TRUE(WaitUntil([&] { return !controller_->GetPartitionStatus(kId); }, 60s)) << log_.Text();
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_UNDEFINED);
}

// Every partition task and every health check of a partition runs under the
// controller's operation deadline: an agent that never answers ends the
// operation at that deadline, with the deadline's error.
TEST_F(ControllerFleetTest, ACreateBehindAHungAgentFailsAtItsDeadline) {
  controller_->Close();
  controller_options_.async_context_timeout = 300ms;
  controller_options_.max_retries_partition_operations = 0;
  StartController();
  SetFault("d0-m0", "QcuService/Training", grpc::StatusCode::OK, {}, /*hang=*/true);
  ASSERT_NO_FATAL_FAILURE(Create());

  ASSERT_TRUE(WaitFor(yorngrpc::POS_FAILED, yorngrpc::PS_ERROR)) << log_.Text();
  ASSERT_EQ(Status().errors_size(), 1);
  EXPECT_NE(Status().errors(0).find("code = DeadlineExceeded"), std::string::npos) << Status().errors(0);
  const std::vector<nlohmann::json> failed = log_.Events("failed");
  ASSERT_EQ(failed.size(), 1u) << log_.Text();
  EXPECT_EQ(failed[0]["tags"]["operation"], "async_open_partition");
  EXPECT_EQ(failed[0]["detail"]["what"], Status().errors(0));
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_ERROR);
}

TEST_F(ControllerFleetTest, AHealthCheckBehindAHungAgentCountsAFailureAtItsDeadline) {
  ASSERT_NO_FATAL_FAILURE(Create());
  ASSERT_TRUE(WaitFor(yorngrpc::POS_IDLE, yorngrpc::PS_ACTIVE)) << log_.Text();
  controller_->Close();
  controller_options_.async_context_timeout = 300ms;
  StartController();
  ASSERT_NO_FATAL_FAILURE(Restore());
  SetFault(PlacedMachine(), "QcuService/GetQCUStatus", grpc::StatusCode::OK, {}, /*hang=*/true);

  // The third counted failure puts the partition in error, and the retry
  // loop takes it from there.
  ASSERT_TRUE(WaitUntil([&] { return !log_.Events("recoverying_failed_partition").empty(); }, 60s)) << log_.Text();
  const std::vector<nlohmann::json> unanswered = log_.Events("yorn_partition_cannot_get_qcu_status");
  ASSERT_GE(unanswered.size(), 3u) << log_.Text();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(unanswered[i]["detail"]["retries"], std::to_string((i + 1) % 3)) << unanswered[i];
    EXPECT_NE(unanswered[i]["detail"]["what"].get<std::string>().find("code = DeadlineExceeded"), std::string::npos)
        << unanswered[i];
  }
}

TEST_F(ControllerFleetTest, CloseDuringACreateLeavesItPendingForTheNextStart) {
  SetFault("d0-m0", "QcuService/Training", grpc::StatusCode::OK, {}, /*hang=*/true);
  ASSERT_NO_FATAL_FAILURE(Create());
  ASSERT_TRUE(WaitUntil([&] { return !Seqs("QcuService/Training").empty(); }, 60s));
  controller_->Close();
  EXPECT_EQ(StoredReadyState(), yorngrpc::PS_PENDING);

  // After a restart the pending partition is left alone by both loops.
  StartController();
  ASSERT_NO_FATAL_FAILURE(Restore());
  const std::size_t trainings = Seqs("QcuService/Training").size();
  EXPECT_FALSE(WaitUntil(
      [&] {
        const yorngrpc::PartitionStatus status = Status();
        return status.operation_state() != yorngrpc::POS_IDLE || status.ready_state() != yorngrpc::PS_PENDING ||
               Seqs("QcuService/Training").size() != trainings;
      },
      200ms));
}

// The same fleet and store, with the loops off: what runs is what a test
// starts.
class ControllerTaskFleetTest : public ControllerFleetTest {
 protected:
  void SetUp() override {
    controller_options_.health_check_loop_enabled = false;
    ControllerFleetTest::SetUp();
  }

  // Restarts the controller with each task's deadline at `timeout`.
  void RestartWithTaskDeadline(std::chrono::nanoseconds timeout) {
    controller_->Close();
    controller_options_.async_context_timeout = timeout;
    StartController();
  }

  // Stores partition `id` on `machine` and starts its create.
  void Open(const AllocationPartitionID& id, const std::string& machine) {
    PartitionState stored;
    stored.ready_state = yorngrpc::PS_PENDING;
    ASSERT_TRUE(storage_->InsertPartition(id, stored));
    fabric::Partition partition = ConfigurablePartition({{machine}});
    partition.ready_state = yorngrpc::PS_PENDING;
    ASSERT_TRUE(controller_->OpenPartition(id, std::move(partition), PartitionControllerOptions()));
  }

  std::size_t AttachesReceived() { return Seqs("QcuService/Attach").size(); }
};

// A task holds no thread while its machines work: 600 creates held at
// their attach add the threads of the bounded executor and of the call
// queue at most, not one each.
TEST_F(ControllerTaskFleetTest, SixHundredOperationsHeldAtTheAttachRunOnBoundedThreads) {
  constexpr int kOperations = 600;
  for (const std::string machine : {"d0-m0", "d0-m1"}) {
    SetFault(machine, "QcuService/Attach", grpc::StatusCode::OK, {}, /*hang=*/true);
  }
  const long idle = yornsim::ReadProcessFigures().threads;
  for (int p = 0; p < kOperations; ++p) {
    ASSERT_NO_FATAL_FAILURE(Open({kAllocation, PartitionID(fmt::format("p{}", p))}, FleetMachine(0, p % 2)));
  }
  ASSERT_TRUE(WaitUntil([&] { return AttachesReceived() == kOperations; }, 60s)) << AttachesReceived();
  const long held = yornsim::ReadProcessFigures().threads;
  EXPECT_LE(held - idle, static_cast<long>(executor_.slots()) + 16) << "idle " << idle << ", held " << held;

  // Close ends every one of them, well before their deadlines.
  controller_->Close();
  const Result<yorngrpc::PartitionStatus> status = controller_->GetPartitionStatus(kId);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->operation_state(), yorngrpc::POS_CREATING);
}

// Placement holds the lock while it waits for its agents; a task that ends
// meanwhile goes on from its completion on the executor, so the call
// queue's threads stay free for the replies placement waits for, and both
// end.
TEST_F(ControllerTaskFleetTest, PlacementAndAFinishingTaskAtOnce) {
  // The create waits at its attach until its deadline ends it; placement
  // waits for d0-m1's description until the inspection's deadline, longer.
  RestartWithTaskDeadline(1s);
  SetFault("d0-m0", "QcuService/Attach", grpc::StatusCode::OK, {}, /*hang=*/true);
  SetFault("d0-m1", "InfoService/GetInfo", grpc::StatusCode::OK, {}, /*hang=*/true);
  ASSERT_NO_FATAL_FAILURE(Open(kId, "d0-m0"));
  ASSERT_TRUE(WaitUntil([&] { return AttachesReceived() == 1; }, 60s));

  std::atomic<bool> placed = false;
  std::jthread placement([&] {
    log_.logger()->Info("placement_began");
    PartitionAllocationOptions request;
    request.partition_requirements.set_id("p2");
    request.partition_requirements.set_size(4);
    request.partition_requirements.set_allocation_id(kAllocation.String());
    request.allowed_allocations.Add(kAllocation.String());
    (void)controller_->AllocatePartition(Context::Background(), request);
    log_.logger()->Info("placement_ended");
    placed = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return placed.load(); }, 60s)) << log_.Text();
  ASSERT_TRUE(WaitFor(yorngrpc::POS_FAILED, yorngrpc::PS_ERROR)) << log_.Text();

  // The task's end was handled while placement held the lock.
  std::vector<std::string> order;
  for (const nlohmann::json& record : log_.Records()) {
    const std::string event = record["ev"];
    const bool create_failed =
        event == "failed" && record.contains("tags") && record["tags"]["operation"] == "async_open_partition";
    if (event == "placement_began" || event == "placement_ended" || create_failed) {
      order.push_back(event);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"placement_began", "failed", "placement_ended"}));
}

}  // namespace
}  // namespace qavo::test
