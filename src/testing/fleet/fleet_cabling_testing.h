// Cabled fleets for the tests of what reads the agents' cable data: fleets
// made by the simulator's generator, or its machines with cables of the
// test's own, and the cable data their agents report, read as the
// controller reads it, without starting the fleet.
//
// Header only, for tests that link the simulator and the fabric library.
//
// Thread-safety: plain functions and values.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fabric/cabling/osfp_cable_data.h"
#include "model/agent_id.h"
#include "yorn-sim/fleet/generator.h"
#include "yorn-sim/model/cable_data.h"
#include "yorn-sim/model/cabling.h"
#include "yorn/yorn_results.h"

namespace qavo::test {

// A generated fleet: `domains` columns of `machines` machines "d<d>-m<k>".
inline yornsim::FleetSpec GeneratedFleet(int domains, int machines,
                                         yornsim::DomainTopology topology = yornsim::DomainTopology::kMesh) {
  yornsim::GeneratorOptions options;
  options.domains = domains;
  options.machines_per_domain = machines;
  options.topology = topology;
  return yornsim::GenerateFleet(options);
}

// Adds a copper cable from `a_machine`'s cage `a_cage` to `b_machine`'s
// cage `b_cage` with a record of its own.
inline void AddCable(yornsim::FleetSpec& fleet, const std::string& a_machine, int a_cage, const std::string& b_machine,
                     int b_cage) {
  const auto kind = a_cage > 8 ? yornsim::CableKind::kGateway : yornsim::CableKind::kQcuLink;
  fleet.cables.push_back(
      yornsim::CableSpec{kind,
                         {a_machine, a_cage},
                         {b_machine, b_cage},
                         yornsim::CableRecord{.type = "copper",
                                              .length = "0.5",
                                              .serial_number = "TEST" + std::to_string(fleet.cables.size()),
                                              .vendor = "Test Cables",
                                              .part_number = "OSFP-CU-DAC"}});
}

// What every machine of `fleet` reports as its cable data, parsed.
inline CableDataTable CableDataOf(const yornsim::FleetSpec& fleet) {
  CableDataTable table;
  const yornsim::Cabling cabling(fleet);
  for (std::size_t machine = 0; machine < fleet.machines.size(); ++machine) {
    auto records = fabric::ParseCableData(yornsim::CableDataDocument(cabling, machine));
    EXPECT_TRUE(records.has_value()) << fleet.machines[machine].id;
    if (records) table[AgentID(fleet.machines[machine].id)] = std::move(*records);
  }
  return table;
}

}  // namespace qavo::test
