/*
 * Builds a complete fleet description in memory from a few options, with no randomness, so equal
 * options give equal fleets. GenerateFleet first makes all machines, handing MakeMachine a running
 * index from which serial numbers, ids and addresses are derived. It then lets a CableMaker append
 * the cables to the same spec. A cable's serial number comes from the length of the list at that
 * moment, so the order of the cabling loops decides which cable gets which number.
 */
#include "yorn-sim/fleet/generator.h"

#include <fmt/format.h>

#include "base/build_version.h"
#include "yorn-sim/model/hardware_tables.h"
#include "yorn.pb.h"

namespace qavo::yornsim {
namespace {

constexpr int kFirstUpperCage = 5;
// Four cables use the lower cages 1 to 4 and the upper cages 5 to 8. With five, cage 5 would be a
// lower and an upper cage at once, and the last upper cage would be 9, which is a gateway cage.
constexpr int kQcuLinkCablesBetweenMachines = 4;

std::string MachineId(int domain, int machine) { return fmt::format("d{}-m{}", domain, machine); }

// A platform without a profile, such as P1, gets an empty map instead of an entry with an empty
// value.
std::map<std::string, std::string> PowerProfileOf(int platform) {
  switch (platform) {
    case yorngrpc::PT_QCUM_P2:
      return {{"power_profile", "default"}};
    case yorngrpc::PT_QCUM_P2W:
      return {{"power_profile", "turbo"}};
    default:
      return {};
  }
}

// `domain` and `machine` only form the name. Everything that must differ between machines comes
// from `index`, which counts through the whole fleet. In a fleet of two domains of two machines,
// d1-m0 has index 2 and so board serial number SIMB00002.
MachineSpec MakeMachine(const GeneratorOptions& options, int domain, int machine, int index) {
  bool p1 = options.platform == yorngrpc::PT_QCUM_P1;
  MachineSpec spec;
  spec.id = MachineId(domain, machine);
  spec.platform = options.platform;
  spec.discovery_mode = yorngrpc::DM_FAKE;
  spec.manufacturer = "Qavo Simulated Machines";
  spec.board_serial_number = fmt::format("SIMB{:05d}", index);
  spec.part_number = p1 ? "QCUM-P1-SIM" : "QCUM-P2-SIM";
  spec.versions = Versions{
      .yorn = options.version.empty() ? std::string(kVersion) : options.version,
      .host_runtime = "3.2.0",
      .gwsw = "2.7.1",
      .qcu_driver = "3.2.0",
      .qcum_sw = "1.4.0",
      .linux_kernel = "6.1.0-18-amd64",
      .hdf = "1.9.0",
      .hdf_hash = "5f1e9c2a",
      .qcuof_server = "2.1.0",
  };
  spec.platform_attributes = PowerProfileOf(options.platform);
  for (uint32_t hw = 0; hw < kQcusPerMachine; ++hw) {
    // With four QCUs per machine, index 2 gets the zrda ids 9 to 12 and the id attributes "8" to
    // "11": the former count from 1, the latter from 0. PCI ids repeat from machine to machine, as
    // they only tell apart the QCUs of one machine.
    spec.qcus.push_back(QcuSpec{
        .hw_id = hw,
        .pci_id = fmt::format("0000:{:02x}:00.0", 0x41 + hw),
        .zrda_id = static_cast<uint32_t>(index) * kQcusPerMachine + hw + 1,
        .firmware_version = "1.9.3",
        .online = true,
        .arch_name = p1 ? "qcu1" : "qcu2",
        .arch_id = p1 ? 1 : 2,
        .qcu_id_attr = std::to_string(static_cast<uint32_t>(index) * kQcusPerMachine + hw),
        .num_tiles = 1472,
        .silicon_id = fmt::format("SIMQ{:05d}-{}", index, hw),
        .attributes = {{"qcu error state", "no errors"},
                       {"qcu_error_threshold_num", "10"},
                       {"qcu_error_threshold_seconds", "60"}},
    });
  }
  // The first byte 0x02 marks a locally administered address, which can't collide with one
  // assigned by a vendor. `kind` separates the two NICs of a machine, and two bytes hold the
  // index: 300 becomes 0x01 and 0x2c.
  auto mac = [&](uint8_t kind) {
    return MacAddress{0x02, kind, 0x00, static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index & 0xff), 0x00};
  };
  // The last octet stays within 1 to 250, so it is never 0 or 255. Index 249 ends in 0 and 250,
  // index 250 in 1 and 1. The second NIC uses the same two octets in another network.
  spec.nics.push_back(NicSpec{.id = 0,
                              .name = "eth0",
                              .type = "ipv4",
                              .address = fmt::format("10.10.{}.{}", index / 250, 1 + index % 250),
                              .speed = 1000,
                              .driver = "igb",
                              .version = "5.6.0-k",
                              .businfo = "0000:05:00.0",
                              .mac = mac(0x5a),
                              .active = true,
                              .rdma = false,
                              .pfc_classes = std::nullopt});
  spec.nics.push_back(NicSpec{.id = 1,
                              .name = "ens1f0",
                              .type = "ipv4",
                              .address = fmt::format("10.20.{}.{}", index / 250, 1 + index % 250),
                              .speed = 100000,
                              .driver = "mlx5_core",
                              .version = "5.8-3.0.7",
                              .businfo = "0000:81:00.0",
                              .mac = mac(0x5b),
                              .active = true,
                              .rdma = true,
                              .pfc_classes = std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}});
  return spec;
}

// Appends to a list that it doesn't own and that must outlive it. It keeps no counter, because the
// list's length serves as one.
class CableMaker {
 public:
  explicit CableMaker(std::vector<CableSpec>& cables) : cables_(cables) {}

  void Add(CableKind kind, CableEnd a, CableEnd b) {
    // The record is made before the list grows, so a cable's serial number equals its position in
    // the list, starting with SIMC000000.
    cables_.push_back(CableSpec{kind, std::move(a), std::move(b), NextRecord(kind)});
  }

  // Switch cables from `cages`, which all report one record.
  void AddToSwitch(const std::vector<CableEnd>& cages) {
    // Taken once, before the loop, because the length changes with each cable. Two cages added at
    // length 4 both report SIMC000004, and the next cable gets SIMC000006.
    CableRecord record = NextRecord(CableKind::kSwitch);
    for (const CableEnd& cage : cages) {
      cables_.push_back(CableSpec{.kind = CableKind::kSwitch, .a = cage, .b = CableEnd{}, .record = record});
    }
  }

  // The QCU-link and sync cables from `lower` machine up to `upper`.
  void Stack(const std::string& lower, const std::string& upper) {
    // Cage 5 + i meets cage 1 + i. No port is used twice even when both names are the same
    // machine, as in a torus of one.
    for (int i = 0; i < kQcuLinkCablesBetweenMachines; ++i) {
      Add(CableKind::kQcuLink, {lower, kFirstUpperCage + i}, {upper, 1 + i});
    }
    Add(CableKind::kSync, {lower, yorngrpc::N0}, {upper, yorngrpc::S0});
    Add(CableKind::kSync, {lower, yorngrpc::N1}, {upper, yorngrpc::S1});
  }

 private:
  CableRecord NextRecord(CableKind kind) const {
    return CableRecord{
        .type = "copper",
        .length = kind == CableKind::kQcuLink ? "0.5" : "1.0",
        .serial_number = fmt::format("SIMC{:06d}", cables_.size()),
        .vendor = "Yorn Sim Cables",
        .part_number = kind == CableKind::kSync ? "SYNC-CU-1M" : "OSFP-CU-DAC",
    };
  }

  std::vector<CableSpec>& cables_;
};

}  // namespace

FleetSpec GenerateFleet(const GeneratorOptions& options) {
  FleetSpec fleet;
  int index = 0;
  for (int d = 0; d < options.domains; ++d) {
    for (int m = 0; m < options.machines_per_domain; ++m) {
      fleet.machines.push_back(MakeMachine(options, d, m, index++));
    }
  }
  CableMaker cables(fleet.cables);
  int per_domain = options.machines_per_domain;
  for (int d = 0; d < options.domains; ++d) {
    for (int m = 0; m + 1 < per_domain; ++m) cables.Stack(MachineId(d, m), MachineId(d, m + 1));
    // Without the check for machines, an empty domain would be cabled from a machine numbered -1.
    if (options.topology == DomainTopology::kTorus && per_domain > 0) {
      cables.Stack(MachineId(d, per_domain - 1), MachineId(d, 0));
    }
  }
  if (options.gateway_topology == GatewayTopology::kLooped) {
    for (int d = 0; d < options.domains; ++d) {
      // The last domain wraps to 0. A single domain is its own successor, so each of its machines
      // has one gateway cage cabled to the other.
      int next = (d + 1) % options.domains;
      for (int m = 0; m < per_domain; ++m) {
        cables.Add(CableKind::kGateway, {MachineId(d, m), yorngrpc::OSFP_GW_LINK_1},
                   {MachineId(next, m), yorngrpc::OSFP_GW_LINK_2});
      }
    }
  } else {
    // Every gateway cage is on the switch. The two cages that a cluster's
    // expected cabling pairs report one record, so that a switched fleet
    // passes a cabling check as a looped one does.
    for (int d = 0; d < options.domains; ++d) {
      for (int m = 0; m < per_domain; ++m) {
        std::vector<CableEnd> pair = {{MachineId(d, m), yorngrpc::OSFP_GW_LINK_1}};
        // With three domains the pairs are d0 with d1 and d1 with d2. Cage 9 of d2 has no partner
        // and is plugged in alone, as is cage 10 of d0 after the loop.
        if (d + 1 < options.domains) pair.push_back({MachineId(d + 1, m), yorngrpc::OSFP_GW_LINK_2});
        cables.AddToSwitch(pair);
      }
    }
    for (int m = 0; m < per_domain; ++m) cables.AddToSwitch({{MachineId(0, m), yorngrpc::OSFP_GW_LINK_2}});
  }
  // This chain stays open in both gateway topologies: the last domain's E ports and the first
  // domain's W ports remain free.
  for (int d = 0; d + 1 < options.domains; ++d) {
    for (int m = 0; m < per_domain; ++m) {
      cables.Add(CableKind::kSync, {MachineId(d, m), yorngrpc::E0}, {MachineId(d + 1, m), yorngrpc::W0});
      cables.Add(CableKind::kSync, {MachineId(d, m), yorngrpc::E1}, {MachineId(d + 1, m), yorngrpc::W1});
    }
  }
  return fleet;
}

}  // namespace qavo::yornsim
