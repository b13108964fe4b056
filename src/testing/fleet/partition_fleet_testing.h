// The fixture of the partition sequences' tests against the simulated
// fleet: the fabric core fixture (fleet_core_testing.h) with the link
// training and the gateway bring-up on short waits, the process's link
// tuning set to a tuner over the fabric core while a test runs, partitions
// that the configure sequence accepts (DNC segments of whole machines, one
// KXD and one replica each, on the fleet's platform with the sync type it
// takes) and the QCU states the machines report.
//
// Thread-safety: as a gtest fixture.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fabric/partition/partition.h"
#include "model/platform.h"
#include "schema/enum_text.h"
#include "testing/fleet/fleet_core_testing.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn/links/link_tuner.h"
#include "yorn/links/link_tuning_overrider.h"

namespace qavo::test {

// Waits short enough for tests, long enough for a loaded machine: a link
// that does not train or come up gives up after a few short attempts.
inline FabricCoreTimings ShortSequenceTimings() {
  FabricCoreTimings timings;
  timings.qcu_link_training.pre_wait = std::chrono::nanoseconds::zero();
  timings.qcu_link_training.max_training_wait = std::chrono::milliseconds(500);
  timings.qcu_link_training.status_check_interval = std::chrono::milliseconds(5);
  timings.qcu_link_training.max_attempts = 2;
  timings.gateway_links.max_bringup_attempts = 2;
  timings.gateway_links.port_up_timeout = std::chrono::milliseconds(300);
  timings.gateway_links.connection_up_timeout = std::chrono::milliseconds(300);
  timings.gateway_links.poll_period = std::chrono::milliseconds(5);
  timings.gateway_links.settle_wait = std::chrono::nanoseconds::zero();
  return timings;
}

class PartitionFleetTest : public FleetCoreTest {
 protected:
  static constexpr std::string_view kReady = "CONFIGURE_STATE_READY";
  static constexpr std::string_view kUnconfigured = "CONFIGURE_STATE_UNCONFIGURED";
  static constexpr std::string_view kDetached = "ATTACH_STATE_DETACHED";

  void StartPartitionFleet(const yornsim::GeneratorOptions& options) {
    StartPartitionFleet(options, yornsim::GenerateFleet(options));
  }

  // The fleet `spec`, generated from `options` and then changed.
  void StartPartitionFleet(const yornsim::GeneratorOptions& options, const yornsim::FleetSpec& spec) {
    options_ = options;
    ASSERT_NO_FATAL_FAILURE(StartFleet(spec, ShortSequenceTimings()));
    // Partitions are made of agents that have described themselves, as the
    // stored agents the controller resolves partitions from have.
    for (const yornsim::MachineListener& machine : fleet_->Machines()) {
      ASSERT_TRUE(core_->GetAgentByID(AgentID(machine.id)).value()->GetInfo(Context::Background()).has_value());
    }
    fleet_->journal().Clear();
    // The tuner only reads the core; the core outlives the test's tuning.
    SetLinkTuningOverrider(
        std::make_shared<LinkTuner>(std::nullopt, false, YornPtr(YornPtr(), core_.get()), log_.logger()));
  }

  void TearDown() override { SetLinkTuningOverrider(nullptr); }

  // Every machine's traffic runs end as soon as they start, for tests
  // whose traffic polls do not wait.
  void EndTrafficRunsAtOnce() {
    for (const yornsim::MachineListener& machine : fleet_->Machines()) {
      yornsim::MachineSpec spec = yornsim::MachineSpecOf(fleet_->model(), machine.id).value();
      spec.traffic_delay_ms = 0;
      ASSERT_TRUE(yornsim::OverrideMachine(fleet_->model(), machine.id, spec));
    }
  }

  qavo::Platform FleetPlatform() const {
    return ToPlatform(static_cast<yorngrpc::Platform>(options_.platform)).value();
  }

  // Every QCU of `machines`, hardware ids 0..3 each, one segment per list.
  fabric::Partition ConfigurablePartition(const std::vector<std::vector<std::string>>& segments,
                                          fabric::GatewayRouting routing = fabric::GatewayRouting::DGWR) const {
    const qavo::Platform platform = FleetPlatform();
    const fabric::ConfigType sync_type =
        platform == qavo::Platform::QCUMP1 ? fabric::ConfigTypeY2Compatible : fabric::ConfigTypeKepNativeDefault;
    fabric::Partition partition;
    partition.gateway_routing = routing;
    partition.num_kxds = static_cast<std::uint32_t>(segments.size());
    partition.num_replicas = static_cast<std::uint32_t>(segments.size());
    partition.sync_type = sync_type;
    partition.qcuof_server_version = "2.1.0";
    for (std::size_t s = 0; s < segments.size(); ++s) {
      fabric::QcuLinkSegment segment;
      segment.num_kxds = 1;
      segment.num_replicas = 1;
      segment.platform = platform;
      segment.sync_type = sync_type;
      for (const std::string& machine : segments[s]) {
        for (int hw_id = 0; hw_id < 4; ++hw_id)
          segment.qcus.emplace_back(DetailsOf(machine), hw_id, static_cast<int>(s));
      }
      partition.qcu_link_segments.push_back(std::move(segment));
    }
    return partition;
  }

  // "<hw id> <configure state> <attach state>" for each QCU of `machine`.
  std::vector<std::string> QcuStates(const std::string& machine) const {
    const yorngrpc::QCUStatusReply reply =
        core_->GetAgentByID(AgentID(machine)).value()->GetQCUStatus(Context::Background()).value();
    std::vector<std::string> states;
    for (const yorngrpc::QCUStatus& qcu : reply.qcus()) {
      states.push_back(fmt::format("{} {} {}", qcu.qcu_hw_id(), EnumText(qcu.status().config_state()),
                                   EnumText(qcu.status().attach_state())));
    }
    return states;
  }

  // The same states for every QCU of a machine.
  static std::vector<std::string> Every(std::string_view config_state, std::string_view attach_state) {
    std::vector<std::string> states;
    for (int hw_id = 0; hw_id < 4; ++hw_id)
      states.push_back(fmt::format("{} {} {}", hw_id, config_state, attach_state));
    return states;
  }

  // hardware id -> the QCUoF service state `machine` reports.
  std::map<std::uint32_t, std::string> ServiceStates(const std::string& machine) const {
    const yorngrpc::ServiceStatusReply reply =
        core_->GetAgentByID(AgentID(machine)).value()->GetServiceStatus(Context::Background(), {}).value();
    std::map<std::uint32_t, std::string> states;
    for (const auto& [hw_id, state] : reply.service_statuses()) states.emplace(hw_id, EnumText(state));
    return states;
  }

  // Sequence numbers of `method`'s requests whose JSON contains `part`.
  std::vector<std::uint64_t> Seqs(const std::string& method, std::string_view part = "") const {
    yornsim::JournalFilter filter;
    filter.method = method;
    std::vector<std::uint64_t> seqs;
    for (const yornsim::JournalEntry& entry : fleet_->journal().Entries(filter)) {
      if (part.empty() || yornsim::Journal::ToJson(entry)["request"].dump().find(part) != std::string::npos) {
        seqs.push_back(entry.seq);
      }
    }
    return seqs;
  }

  yornsim::GeneratorOptions options_;
};

}  // namespace qavo::test
