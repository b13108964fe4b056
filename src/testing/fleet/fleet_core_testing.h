// The fixture of the fabric core's tests against the simulated fleet: a
// generated fleet (by default one domain of machines d0-m0, d0-m1, ...),
// and a fabric core with real gRPC agents registered for them under the
// same names, in fleet order, with version checking off. Tests start once
// every agent has answered: connections come up in the background, and on
// a loaded machine a first connect can fail, which a test would read as an
// agent that is down. The journal starts empty after that.
//
// Thread-safety: as a gtest fixture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/call_queue.h"
#include "agent/grpc_agent_factory.h"
#include "fabric/partition/partition.h"
#include "testing/mocks/recording_logger_testing.h"
#include "testing/process/wait_until_testing.h"
#include "yorn-sim/control/journal.h"
#include "yorn-sim/control/overrides.h"
#include "yorn-sim/test_support.h"
#include "yorn/fabric_core.h"

namespace qavo::test {

inline std::string Machine(int index) { return "d0-m" + std::to_string(index); }

class FleetCoreTest : public testing::Test {
 protected:
  void StartFleet(int machines, FabricCoreTimings timings = {}, metrics::ExporterPtr exporter = nullptr) {
    yornsim::GeneratorOptions options;
    options.machines_per_domain = machines;
    StartFleet(options, timings, std::move(exporter));
  }

  // A fleet of one domain as `options` describe it.
  void StartFleet(const yornsim::GeneratorOptions& options, FabricCoreTimings timings = {},
                  metrics::ExporterPtr exporter = nullptr) {
    StartFleet(yornsim::GenerateFleet(options), timings, std::move(exporter));
  }

  // Any fleet, every machine registered under its own name in fleet order.
  void StartFleet(const yornsim::FleetSpec& spec, FabricCoreTimings timings = {},
                  metrics::ExporterPtr exporter = nullptr) {
    fleet_ = yornsim::StartFleet(spec);
    ASSERT_NE(fleet_, nullptr);
    core_ = std::make_unique<FabricCore>(log_.logger(), exporter, GrpcAgentFactory(log_.logger(), nullptr, calls_),
                                         executor_, timings);
    for (const yornsim::MachineListener& machine : fleet_->Machines()) Open(machine.id);
    // Pings until every agent answers, then forgets them.
    ASSERT_TRUE(WaitUntil(
        [&] {
          const AgentPings pings = core_->Ping(Context::Background());
          return std::ranges::none_of(pings.errors, [](const auto& error) { return error.has_value(); });
        },
        std::chrono::seconds(30)));
    fleet_->journal().Clear();
  }

  void Open(const std::string& machine) {
    ASSERT_TRUE(core_
                    ->OpenAgent(AgentID(machine), fleet_->host(),
                                static_cast<std::uint32_t>(fleet_->Port(machine).value()), "", true)
                    .has_value());
  }

  void SetFault(const std::string& machine, const std::string& method, int code, std::chrono::milliseconds delay = {},
                bool hang = false) {
    yornsim::FaultRule rule;
    rule.machine = machine;
    rule.method = method;
    rule.code = code;
    rule.message = "simulated failure";
    rule.delay = delay;
    rule.hang = hang;
    ASSERT_TRUE(fleet_->SetFault(std::move(rule)).has_value());
  }

  // How many requests of `method` the machine has received.
  std::size_t Received(const std::string& machine, const std::string& method) const {
    yornsim::JournalFilter filter;
    filter.machine = machine;
    filter.method = method;
    return fleet_->journal().Entries(filter).size();
  }

  // The machines that received `method`, in the order its requests
  // arrived.
  std::vector<std::string> MachinesAsked(const std::string& method) const {
    yornsim::JournalFilter filter;
    filter.method = method;
    std::vector<std::string> machines;
    for (const yornsim::JournalEntry& entry : fleet_->journal().Entries(filter)) machines.push_back(entry.machine);
    return machines;
  }

  // The time from each request of `method` to the next one's arrival, in
  // order.
  std::vector<std::chrono::nanoseconds> GapsBetween(const std::string& method) const {
    yornsim::JournalFilter filter;
    filter.method = method;
    const std::vector<yornsim::JournalEntry> entries = fleet_->journal().Entries(filter);
    std::vector<std::chrono::nanoseconds> gaps;
    for (std::size_t i = 1; i < entries.size(); ++i) gaps.push_back(entries[i].time - entries[i - 1].time);
    return gaps;
  }

  // How many calls of `method` to the machine the core has seen answered
  // with success: each call's record is written as its reply arrives.
  std::size_t Answered(const std::string& machine, const std::string& method) const {
    const auto of_method = [&](const auto& record) { return record["detail"]["method"] == method; };
    return static_cast<std::size_t>(std::ranges::count_if(log_.Events(machine + "_rpc_success"), of_method));
  }

  // The requests of `method` the fleet received, in order, each as
  // "machine request" with the request in the protocol's JSON mapping.
  std::vector<std::string> RequestsOf(const std::string& method) const {
    yornsim::JournalFilter filter;
    filter.method = method;
    std::vector<std::string> requests;
    for (const yornsim::JournalEntry& entry : fleet_->journal().Entries(filter)) {
      requests.push_back(entry.machine + " " + yornsim::Journal::ToJson(entry)["request"].dump());
    }
    return requests;
  }

  AgentDetails DetailsOf(const std::string& machine) const {
    return core_->GetAgentByID(AgentID(machine)).value()->Details().details;
  }

  // A one-segment partition of the QCUs (machine, hardware id) given.
  fabric::Partition PartitionOf(const std::vector<std::pair<std::string, int>>& qcus) const {
    return PartitionOfSegments({qcus});
  }

  fabric::Partition PartitionOfSegments(const std::vector<std::vector<std::pair<std::string, int>>>& segments) const {
    fabric::Partition partition;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      fabric::QcuLinkSegment segment;
      for (const auto& [machine, hw_id] : segments[s]) {
        segment.qcus.emplace_back(DetailsOf(machine), hw_id, static_cast<int>(s));
      }
      partition.qcu_link_segments.push_back(std::move(segment));
    }
    return partition;
  }

  RecordingLogger log_;
  Executor executor_{Executor::kFanOutSlots};
  CallQueue calls_;
  std::unique_ptr<yornsim::Fleet> fleet_;
  std::unique_ptr<FabricCore> core_;
};

}  // namespace qavo::test
