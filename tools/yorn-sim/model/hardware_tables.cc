/*
 * Answers wiring questions from two constant cage tables, one for the P2 platforms and one for the
 * rest. A zero in a table marks a link that stays inside the machine, and its other end is
 * computed by flipping a bit of the QCU number instead of being stored. Tables and arithmetic must
 * therefore agree, so that a link has either a cage or an internal peer. Name lookups scan small
 * arrays and give nothing for unknown input.
 */
#include "yorn-sim/model/hardware_tables.h"

#include <string>

#include "common.pb.h"
#include "yorn.pb.h"

namespace qavo::yornsim {
namespace {

// Positions in kQcuLinkIds. The peer arithmetic needs 2A to 2C and 3A to 3C to be consecutive
// there.
constexpr int kLink0B = 0;
constexpr int kLink0C = 1;
constexpr int kLink1B = 2;
constexpr int kLink1C = 3;
constexpr int kLink2A = 4;
constexpr int kLink3A = 7;

bool IsP2Family(int platform) { return platform == yorngrpc::PT_QCUM_P2 || platform == yorngrpc::PT_QCUM_P2W; }

// The cage of each external link, by hardware id and link index (0 when the
// link is internal).
using CageTable = std::array<std::array<int, kQcuLinksPerQcu>, kQcusPerMachine>;

// Here every QCU leaves the machine over 0B and 0C: QCU 2's 0B, for example, goes through cage 7.
constexpr CageTable kP2Cages = {{
    {3, 4, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 2, 0, 0, 0, 0, 0, 0, 0, 0},
    {7, 8, 0, 0, 0, 0, 0, 0, 0, 0},
    {5, 6, 0, 0, 0, 0, 0, 0, 0, 0},
}};

// Here QCUs 0 and 2 leave over 1B and 1C instead, with the cages in falling order: QCU 0's 1B is
// in cage 4 and its 1C in cage 3.
constexpr CageTable kP1Cages = {{
    {0, 0, 4, 3, 0, 0, 0, 0, 0, 0},
    {1, 2, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 8, 7, 0, 0, 0, 0, 0, 0},
    {5, 6, 0, 0, 0, 0, 0, 0, 0, 0},
}};

const CageTable& CagesOf(int platform) { return IsP2Family(platform) ? kP2Cages : kP1Cages; }

}  // namespace

std::optional<int> QcuLinkIndex(std::string_view id) {
  for (int i = 0; i < kQcuLinksPerQcu; ++i) {
    if (kQcuLinkIds[i] == id) return i;
  }
  return std::nullopt;
}

std::optional<int> GatewayLinkIndex(std::string_view id) {
  for (int i = 0; i < kGatewayLinks; ++i) {
    if (kGatewayLinkIds[i] == id) return i;
  }
  return std::nullopt;
}

std::optional<QcuLinkRef> InternalLinkPeer(int platform, QcuLinkRef end) {
  if (end.hw_id >= kQcusPerMachine || end.link < 0 || end.link >= kQcuLinksPerQcu) return std::nullopt;
  if (end.link >= kLink2A) {
    // The two QCUs of a pair (0 and 1, 2 and 3) are joined 2A-3A, 2B-3B and
    // 2C-3C in both directions.
    int offset = (end.link - kLink2A) % 3;
    // For 2B, index 5, the offset is 1 and the peer is 7 + 1 = 8, which is 3B. Flipping the lowest
    // bit of the QCU number swaps 0 with 1 and 2 with 3.
    int peer_link = end.link < kLink3A ? kLink3A + offset : kLink2A + offset;
    return QcuLinkRef{end.hw_id ^ 1U, peer_link};
  }
  // The pairs are joined QCU 0 to 2 and 1 to 3 over the B and C links that
  // do not leave the machine.
  if (CagesOf(platform)[end.hw_id][end.link] != 0) return std::nullopt;
  // On the P1 table the even QCUs use 1B and 1C for their cages, which leaves 0B and 0C for the
  // inside; in all other cases it is the other way round.
  bool uses_0bc = !IsP2Family(platform) && end.hw_id % 2 == 0;
  bool is_0bc = end.link == kLink0B || end.link == kLink0C;
  if (uses_0bc != is_0bc) return std::nullopt;
  // Flipping the second bit swaps QCU 0 with 2 and 1 with 3; the link keeps its name at both ends.
  return QcuLinkRef{end.hw_id ^ 2U, end.link};
}

std::optional<int> QcuLinkCage(int platform, QcuLinkRef end) {
  if (end.hw_id >= kQcusPerMachine || end.link < 0 || end.link >= kQcuLinksPerQcu) return std::nullopt;
  int cage = CagesOf(platform)[end.hw_id][end.link];
  if (cage == 0) return std::nullopt;
  return cage;
}

std::optional<QcuLinkRef> QcuLinkAtCage(int platform, int cage) {
  const CageTable& table = CagesOf(platform);
  // Searches the table backwards. A cage from 1 to 8 stands once in each table, while 9 and 10
  // stand in neither, so the gateway cages give nothing.
  for (uint32_t hw = 0; hw < kQcusPerMachine; ++hw) {
    for (int link = 0; link < kQcuLinksPerQcu; ++link) {
      if (table[hw][link] == cage) return QcuLinkRef{hw, link};
    }
  }
  return std::nullopt;
}

int GatewayLinkCage(int platform, int link) {
  bool l0_in_second_cage = platform == yorngrpc::PT_QCUM_P1;
  // On P1, link 0 gives true == true and takes the second cage, link 1 the first. On other
  // platforms link 0 gives true == false and takes the first cage, link 1 the second.
  bool second = (link == 0) == l0_in_second_cage;
  return second ? yorngrpc::OSFP_GW_LINK_2 : yorngrpc::OSFP_GW_LINK_1;
}

std::optional<int> GatewayLinkAtCage(int platform, int cage) {
  // Tries both links through GatewayLinkCage, so the two directions can't drift apart.
  for (int link = 0; link < kGatewayLinks; ++link) {
    if (GatewayLinkCage(platform, link) == cage) return link;
  }
  return std::nullopt;
}

std::string_view CagePrettyName(int cage) {
  static constexpr std::array<std::string_view, kCages> kNames = {
      "ClusterPortL1", "ClusterPortL2", "ClusterPortL3", "ClusterPortL4", "ClusterPortU1",
      "ClusterPortU2", "ClusterPortU3", "ClusterPortU4", "GwPortL",       "GwPortU"};
  if (cage < 1 || cage > kCages) return {};
  // Cages count from 1 and the array from 0: cage 6 reads entry 5, "ClusterPortU2".
  return kNames[cage - 1];
}

std::string_view SyncPortName(int port) {
  if (port < 1 || port > kSyncPorts) return {};
  return yorngrpc::GatewaySyncPortId_Name(static_cast<yorngrpc::GatewaySyncPortId>(port));
}

std::optional<int> SyncPortByName(std::string_view name) {
  yorngrpc::GatewaySyncPortId port;
  // The undefined value has a name that parses too, but it is no port, so it is refused
  // separately.
  if (!yorngrpc::GatewaySyncPortId_Parse(std::string(name), &port) || port == yorngrpc::UNDEFINED_GRPC_VAL_2) {
    return std::nullopt;
  }
  return static_cast<int>(port);
}

namespace {

struct PlatformName {
  int platform;
  std::string_view text;
};

constexpr std::array<PlatformName, 5> kPlatformNames = {{
    {yorngrpc::PT_UNDEFINED, "undefined"},
    {yorngrpc::PT_UNSUPPORTED, "unsupported"},
    {yorngrpc::PT_QCUM_P1, "qcum-p1"},
    {yorngrpc::PT_QCUM_P2, "qcum-p2"},
    {yorngrpc::PT_QCUM_P2W, "qcum-p2.2"},
}};

}  // namespace

std::string_view PlatformText(int platform) {
  for (const auto& entry : kPlatformNames) {
    if (entry.platform == platform) return entry.text;
  }
  return {};
}

std::optional<int> PlatformByText(std::string_view text) {
  // The texts for the undefined and unsupported platforms are accepted here as well, so a result
  // doesn't imply a usable platform.
  for (const auto& entry : kPlatformNames) {
    if (entry.text == text) return entry.platform;
  }
  return std::nullopt;
}

}  // namespace qavo::yornsim
