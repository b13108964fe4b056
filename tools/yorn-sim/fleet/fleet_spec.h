// The description of a simulated fleet: its machines, as their agents
// describe themselves, and the cables between them. A FleetSpec is what a
// fleet file holds (fleet_file.h) and what the generator makes
// (generator.h); the running fleet builds its state from it.
//
// Thread-safety: plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.h"
#include "common.pb.h"

namespace qavo::yornsim {

// The software versions a machine reports. `yorn` is the agent's own
// version: the version service answers with it and the self-description
// carries it as yorn_version.
struct Versions {
  std::string yorn;
  std::string host_runtime;
  std::string gwsw;
  std::string qcu_driver;
  std::string qcum_sw;
  std::string linux_kernel;
  std::string hdf;
  std::string hdf_hash;
  std::string qcuof_server;

  friend bool operator==(const Versions&, const Versions&) = default;
};

// One accelerator, with its self-description and its attributes.
struct QcuSpec {
  uint32_t hw_id = 0;
  std::string pci_id;
  uint32_t zrda_id = 0;
  std::string firmware_version;
  bool online = true;
  std::string arch_name;
  int32_t arch_id = 0;
  std::string qcu_id_attr;
  uint32_t num_tiles = 0;
  std::string silicon_id;
  std::map<std::string, std::string> attributes;

  friend bool operator==(const QcuSpec&, const QcuSpec&) = default;
};

// A hardware address as its bytes; six for an Ethernet NIC, though a fleet
// may give a NIC fewer or more to put a client in front of them.
using MacAddress = std::vector<uint8_t>;
inline constexpr size_t kMaxMacBytes = 20;

// One network interface. A NIC with `pfc_classes` appears in the priority
// flow control report with those traffic classes.
struct NicSpec {
  uint32_t id = 0;
  std::string name;
  std::string type = "ipv4";
  std::string address;
  uint32_t speed = 0;
  std::string driver;
  std::string version;
  std::string businfo;
  MacAddress mac{};
  bool active = true;
  bool rdma = false;
  std::optional<std::vector<uint32_t>> pfc_classes;

  friend bool operator==(const NicSpec&, const NicSpec&) = default;
};

// A hundred years.
inline constexpr int64_t kMaxClockOffsetSeconds = 3'155'760'000;
// A day.
inline constexpr uint32_t kMaxTrafficDelayMs = 86'400'000;

struct MachineSpec {
  std::string id;
  // The loopback port the machine's agent listens on; 0 picks a free one.
  int port = 0;
  // Kept as a number so that a fleet can describe an undeclared platform.
  int platform = yorngrpc::PT_UNDEFINED;
  int discovery_mode = yorngrpc::DM_UNDEFINED;
  std::string manufacturer;
  std::string board_serial_number;
  std::string part_number;
  Versions versions;
  std::map<std::string, std::string> platform_attributes;
  // Added to the host's clock in the time the machine reports; at most
  // kMaxClockOffsetSeconds either way.
  int64_t clock_offset_seconds = 0;
  // How many stages a staged reset of one of its QCUs takes.
  uint32_t reset_stages = 2;
  // How long a traffic run or gateway traffic command of its QCUs takes,
  // in milliseconds; at most kMaxTrafficDelayMs.
  uint32_t traffic_delay_ms = 200;
  std::vector<QcuSpec> qcus;
  std::vector<NicSpec> nics;

  friend bool operator==(const MachineSpec&, const MachineSpec&) = default;
};

// A switch cable joins a gateway cage to the fleet's gateway switch; it has
// only the end `a`. Every gateway cage on the switch reaches every other.
enum class CableKind { kQcuLink, kGateway, kSync, kSwitch };

// What a cable's identification memory says about it.
struct CableRecord {
  std::string type = "copper";  // "copper" or "optical"
  std::string length = "0.5";   // metres, as decimal text
  std::string serial_number;
  std::string vendor;
  std::string part_number;
  // The identification memory's error code; "0" when it reads cleanly.
  std::string error_code = "0";

  friend bool operator==(const CableRecord&, const CableRecord&) = default;
};

// One end of a cable: an OSFP cage (1 to 10, the OSFPPort value) for QCU-link,
// gateway and switch cables, a sync port (the GatewaySyncPortId value) for
// sync cables.
struct CableEnd {
  std::string machine;
  int port = 0;

  friend bool operator==(const CableEnd&, const CableEnd&) = default;
};

struct CableSpec {
  CableKind kind = CableKind::kQcuLink;
  CableEnd a;
  // Empty for a switch cable.
  CableEnd b;
  CableRecord record;

  friend bool operator==(const CableSpec&, const CableSpec&) = default;
};

struct FleetSpec {
  std::vector<MachineSpec> machines;
  std::vector<CableSpec> cables;

  friend bool operator==(const FleetSpec&, const FleetSpec&) = default;
};

// Checks what the fleet's state relies on: unique machine ids that a route
// of the control endpoint can name, values in their ranges, unique hardware
// ids, cable ends that name machines of the fleet and ports of the cable's
// kind, and no port with two cables.
Result<void> Validate(const FleetSpec& fleet);
// The checks of one machine.
Result<void> ValidateMachine(const MachineSpec& machine);

}  // namespace qavo::yornsim
