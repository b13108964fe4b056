// The fixture of the handler tests against a simulated fleet: the fleet and
// a real fabric core holding every machine (fleet_core_testing.h), a store
// in memory that holds every machine as an agent, and a Server on both
// (its other collaborators are the fakes of server_testing.h). Diagnostic
// traffic runs poll without waiting.
//
// Thread-safety: test code; one thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "clustertest/private_yorn_factory.h"
#include "testing/fleet/fleet_cabling_testing.h"
#include "testing/fleet/fleet_core_testing.h"
#include "testing/mocks/memory_storage_testing.h"
#include "testing/server/server_testing.h"

namespace qavo::test {

class FleetHandlerTest : public FleetCoreTest {
 protected:
  // Starts `spec`'s fleet and a server whose store holds its machines; the
  // server runs real cluster tests, on the fabric core's executor and call
  // queue, when `real_cluster_tests`.
  void StartServer(const yornsim::FleetSpec& spec, bool real_cluster_tests = false) {
    ASSERT_NO_FATAL_FAILURE(StartFleet(spec));
    store_ = NewMemoryStorage(log_.logger());
    for (const yornsim::MachineListener& machine : fleet_->Machines()) {
      ASSERT_TRUE(store_->InsertAgent(
          AgentID(machine.id), Agent(fleet_->host(), static_cast<std::uint32_t>(fleet_->Port(machine.id).value()))));
    }
    metrics_.emplace(nullptr, *store_, log_.logger());
    ServerInputs fakes = fakes_.Inputs(*store_, *metrics_, log_.logger());
    server_ = std::make_unique<Server>(
        ServerInputs{.storage = *store_,
                     .yorn = *core_,
                     .controller = fakes.controller,
                     .metrics = *metrics_,
                     .logger = log_.logger(),
                     .version = "",
                     .ignore_agent_version = true,
                     .autodiscovery_listen_interfaces = {},
                     .prometheus_sd_config_file = "",
                     .secure = false,
                     .traffic_timings = {.poll_period = {}},
                     .credentials = nullptr,
                     .test_cluster_controller = real_cluster_tests ? nullptr : std::move(fakes.test_cluster_controller),
                     .autodiscovery = std::move(fakes.autodiscovery),
                     .cluster_test_yorns = GrpcPrivateYornFactory(nullptr, executor_, calls_)});
  }

  Server& server() { return *server_; }

  StoragePtr store_;
  ServerFakes fakes_;
  std::optional<ServerMetrics> metrics_;
  std::unique_ptr<Server> server_;
};

}  // namespace qavo::test
