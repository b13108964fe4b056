// The fixed wiring of a simulated machine: the ten QCU-Links of each of its
// four QCUs, which of them join two QCUs inside the machine and which leave
// it through one of the eight QCU-link cages; the two gateway links and
// their cages; and the names of cages, sync ports and platforms.
//
// The wiring follows the platform: QCUMP2 and QCUMP2W machines share one
// table, every other platform uses the QCUMP1 table, except that the
// gateway links of every platform but QCUMP1 sit in the QCUMP2 cages.
//
// Thread-safety: pure functions over constant tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qavo::yornsim {

inline constexpr uint32_t kQcusPerMachine = 4;
inline constexpr int kQcuLinksPerQcu = 10;
inline constexpr std::array<std::string_view, kQcuLinksPerQcu> kQcuLinkIds = {"0B", "0C", "1B", "1C", "2A",
                                                                              "2B", "2C", "3A", "3B", "3C"};

// The lanes of a QCU-Link trained at full width.
inline constexpr uint32_t kFullLanes = 8;

inline constexpr int kGatewayLinks = 2;
inline constexpr std::array<std::string_view, kGatewayLinks> kGatewayLinkIds = {"L0", "L1"};

// OSFP cages: 1 to 8 carry QCU-links, 9 and 10 gateway links.
inline constexpr int kCages = 10;
inline constexpr int kQcuLinkCages = 8;

// Sync ports: the GatewaySyncPortId values 1 to 8.
inline constexpr int kSyncPorts = 8;

// One end of a QCU-Link inside a machine: a QCU and the index of the link in
// kQcuLinkIds.
struct QcuLinkRef {
  uint32_t hw_id = 0;
  int link = 0;

  friend bool operator==(const QcuLinkRef&, const QcuLinkRef&) = default;
};

std::optional<int> QcuLinkIndex(std::string_view id);
std::optional<int> GatewayLinkIndex(std::string_view id);

// The QCU-Link that `end` reaches inside its machine, or nothing when the
// link leaves the machine or the QCU is not one of the four.
std::optional<QcuLinkRef> InternalLinkPeer(int platform, QcuLinkRef end);
// The cage (1 to 8) through which `end` leaves its machine, or nothing for an
// internal link.
std::optional<int> QcuLinkCage(int platform, QcuLinkRef end);
// The QCU-Link that leaves through `cage`, or nothing for a cage that carries
// no QCU-link.
std::optional<QcuLinkRef> QcuLinkAtCage(int platform, int cage);

// The cage (9 or 10) of gateway link `link` (0 for L0, 1 for L1).
int GatewayLinkCage(int platform, int link);
// The gateway link in `cage`, or nothing for a QCU-link cage.
std::optional<int> GatewayLinkAtCage(int platform, int cage);

// The name an agent gives a cage in its cable data ("ClusterPortL1" ..
// "ClusterPortU4", "GwPortL", "GwPortU"), empty for a number outside 1..10.
std::string_view CagePrettyName(int cage);

// The name of a sync port ("W0" .. "S1"), empty for a number outside 1..8.
std::string_view SyncPortName(int port);
std::optional<int> SyncPortByName(std::string_view name);

// The platform texts of the system: "unsupported", "qcum-p1", "qcum-p2",
// "qcum-p2.2"; "undefined" for PT_UNDEFINED; empty for an undeclared value.
std::string_view PlatformText(int platform);
std::optional<int> PlatformByText(std::string_view text);

}  // namespace qavo::yornsim
