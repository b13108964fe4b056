// The service object's start-up against the simulated fleet, with the real
// fabric core and partition controller: the stored partitions are resolved
// with one inspection of the agents, and one more only when an agent was
// not up, however many partitions there are; each partition ends in the
// state its stored ready state and its agents give it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "controller/thread_safe_async_controller.h"
#include "qavouser.pb.h"
#include "server/server.h"
#include "storage/json_storage.h"
#include "testing/fleet/fleet_core_testing.h"
#include "testing/fleet/stored_fleet_testing.h"
#include "testing/mocks/memory_storage_testing.h"
#include "testing/server/server_testing.h"

namespace qavo::test {
namespace {

const AllocationID kAllocation("a1");
constexpr int kMachines = 4;
constexpr int kPartitions = 256;
// The machine that every stored partition uses.
const std::string kSharedMachine = FleetMachine(0, 0);
// A machine that no stored partition uses: only the inspections ask it for
// its self-description.
const std::string kBystander = FleetMachine(0, kMachines - 1);

// How long the start-up waits for the active partitions' agents when it
// rebuilds their configurations.
constexpr std::chrono::seconds kConfigTimeout(1);

AllocationPartitionID PartitionKey(int index) { return {kAllocation, PartitionID(fmt::format("p{:03}", index))}; }

// Partition `index`: a QCU of the shared machine and one of another
// machine, not the bystander; every other one stored active, the rest
// pending.
PartitionState StoredPartition(int index) {
  PartitionState partition;
  partition.ready_state = index % 2 == 0 ? yorngrpc::PS_ACTIVE : yorngrpc::PS_PENDING;
  yorngrpc::PartitionSpec& spec = partition.spec.emplace();
  spec.set_cluster_id("c1");
  spec.set_allocation_id(kAllocation.String());
  spec.set_qculink_routing_type(yorngrpc::QRT_DNC);
  spec.set_gw_routing_type(yorngrpc::GRT_DEFAULT);
  spec.set_num_kxds(1);
  const int others = (kMachines - 2) * kStoredFleetQcusPerMachine;
  const std::uint32_t topology_ids[] = {static_cast<std::uint32_t>(index % kStoredFleetQcusPerMachine),
                                        static_cast<std::uint32_t>(kStoredFleetQcusPerMachine + index % others)};
  for (std::uint32_t routing = 0; routing < std::size(topology_ids); ++routing) {
    yorngrpc::PartitionQcu& qcu = *spec.add_qcus();
    qcu.set_topology_id(topology_ids[routing]);
    qcu.set_routing_id(routing);
  }
  return partition;
}

class ServerStartupFleetTest : public FleetCoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartFleet(kMachines));
    StateDocument document = StoredFleetDocument(1, kMachines, kAllocation);
    for (int i = 0; i < kPartitions; ++i) {
      const AllocationPartitionID key = PartitionKey(i);
      document.partitions[kAllocation][key.partition_id] = StoredPartition(i);
    }
    store_ = std::make_unique<JsonStorage>(std::make_unique<MemoryState>(std::move(document)), log_.logger());
    ThreadSafeAsyncControllerOptions options;
    options.health_check_loop_enabled = false;
    controller_ = NewThreadSafeAsyncControllerWithOptions(options, *core_, *store_, log_.logger());
    metrics_.emplace(nullptr, *store_, log_.logger());
  }

  void TearDown() override { controller_->Close(); }

  // The server's start-up over the fleet's agents, which the fabric core
  // holds already (the store lists none, so none is opened twice).
  Result<std::unique_ptr<Server>> Start() {
    ServerInputs inputs = fakes_.Inputs(*store_, *metrics_, log_.logger());
    return NewServer(ServerInputs{.storage = *store_,
                                  .yorn = *core_,
                                  .controller = *controller_,
                                  .metrics = *metrics_,
                                  .logger = log_.logger(),
                                  .version = "",
                                  .ignore_agent_version = true,
                                  .autodiscovery_listen_interfaces = {},
                                  .prometheus_sd_config_file = "",
                                  .secure = false,
                                  .traffic_timings = {},
                                  .credentials = nullptr,
                                  .test_cluster_controller = std::move(inputs.test_cluster_controller),
                                  .autodiscovery = std::move(inputs.autodiscovery),
                                  .partition_config_timeout = kConfigTimeout});
  }

  // The ready state the controller records for partition `index`.
  yorngrpc::PartitionReadyState ReadyState(int index) {
    const Result<yorngrpc::PartitionStatus> status = controller_->GetPartitionStatus(PartitionKey(index));
    return status ? status->ready_state() : yorngrpc::PS_UNDEFINED;
  }

  // An active partition whose configuration its agents cannot give again
  // is recorded in error; the others keep their stored state.
  void ExpectActiveInErrorOthersAsStored() {
    for (int i = 0; i < kPartitions; ++i) {
      const yorngrpc::PartitionReadyState stored = StoredPartition(i).ready_state;
      EXPECT_EQ(ReadyState(i), stored == yorngrpc::PS_ACTIVE ? yorngrpc::PS_ERROR : stored) << PartitionKey(i).String();
    }
  }

  StoragePtr store_;
  ControllerPtr controller_;
  std::optional<ServerMetrics> metrics_;
  ServerFakes fakes_;
};

TEST_F(ServerStartupFleetTest, WithEveryAgentUpTheAgentsAreAskedOnceForAllPartitions) {
  const auto server = Start();
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_EQ(Received(kBystander, "InfoService/GetInfo"), 1u);
  for (int i = 0; i < kPartitions; ++i) {
    EXPECT_EQ(ReadyState(i), StoredPartition(i).ready_state) << PartitionKey(i).String();
  }
}

TEST_F(ServerStartupFleetTest, AnAgentSwitchedOffInEveryPartitionIsAskedForOnceMore) {
  ASSERT_TRUE(fleet_->StopListener(kSharedMachine));
  const auto server = Start();
  ASSERT_TRUE(server) << server.error().message();
  // The agents are asked twice in all, not once per partition.
  EXPECT_EQ(Received(kBystander, "InfoService/GetInfo"), 2u);
  ExpectActiveInErrorOthersAsStored();
  EXPECT_EQ(log_.Events("startup_open_partition").size(), static_cast<std::size_t>(kPartitions));
}

// The active partitions' configurations are asked for side by side: an
// agent that never gives its network addresses costs the start-up one
// wait, not one per active partition (128 of them: over two minutes).
TEST_F(ServerStartupFleetTest, AnAgentThatNeverAnswersCostsTheActivePartitionsOneWaitBetweenThem) {
  ASSERT_NO_FATAL_FAILURE(SetFault(kSharedMachine, "StatusService/GetNetInterfaceStatus", grpc::OK, {}, true));
  const auto started = std::chrono::steady_clock::now();
  const auto server = Start();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_LT(elapsed, kPartitions / 8 * kConfigTimeout);
  ExpectActiveInErrorOthersAsStored();
}

}  // namespace
}  // namespace qavo::test
