/*
 * Checks the wiring tables in two ways: by rules that must hold for every link of a machine, such
 * as each connection reading the same from both ends, and by hand-picked links compared with their
 * expected cage or peer. A change to a cage table or to the peer arithmetic alone is likely to
 * break the first kind, while the second pins down which platform uses which wiring.
 */
#include "yorn-sim/model/hardware_tables.h"

#include <set>

#include <gtest/gtest.h>

#include "common.pb.h"
#include "yorn.pb.h"

namespace qavo::yornsim {
namespace {

// Covers both cage tables, and P2W besides P2 to show that the two share one.
constexpr std::array<int, 3> kPlatforms = {yorngrpc::PT_QCUM_P1, yorngrpc::PT_QCUM_P2, yorngrpc::PT_QCUM_P2W};

// Walks all 4 x 10 = 40 links of each platform.
TEST(HardwareTablesTest, EveryLinkIsWiredInsideOrLeavesThroughItsOwnCage) {
  for (int platform : kPlatforms) {
    std::set<int> cages;
    for (uint32_t hw = 0; hw < kQcusPerMachine; ++hw) {
      for (int link = 0; link < kQcuLinksPerQcu; ++link) {
        QcuLinkRef end{hw, link};
        std::optional<QcuLinkRef> peer = InternalLinkPeer(platform, end);
        std::optional<int> cage = QcuLinkCage(platform, end);
        SCOPED_TRACE(testing::Message() << "platform " << platform << " QCU " << hw << " link " << kQcuLinkIds[link]);
        // Unequal means exactly one of the two is set. It has to be fatal, as the else branch
        // below reads the cage without a further check.
        ASSERT_NE(peer.has_value(), cage.has_value());
        if (peer) {
          EXPECT_NE(peer->hw_id, hw);
          // Following a link twice must lead back to its start, which catches wiring entered at
          // one end only.
          EXPECT_EQ(InternalLinkPeer(platform, *peer), end);
        } else {
          EXPECT_EQ(QcuLinkAtCage(platform, *cage), end);
          cages.insert(*cage);
        }
      }
    }
    // With the round trip above, the full set shows that no cage is left without a link and none
    // is shared by two.
    EXPECT_EQ(cages, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8})) << "platform " << platform;
  }
}

TEST(HardwareTablesTest, ExternalLinksLeaveThroughTheChassisPortsOfTheirPlatform) {
  struct Case {
    int platform;
    uint32_t hw;
    std::string_view link;
    std::optional<int> cage;
  };
  // The entries with no cage are links that stay inside the machine; 0B of QCU 0 is one on P1 but
  // leaves through cage 3 on P2.
  const Case kCases[] = {
      {yorngrpc::PT_QCUM_P2, 0, "0B", 3},
      {yorngrpc::PT_QCUM_P2, 0, "0C", 4},
      {yorngrpc::PT_QCUM_P2, 2, "0B", 7},
      {yorngrpc::PT_QCUM_P2, 3, "0C", 6},
      {yorngrpc::PT_QCUM_P2, 0, "1B", std::nullopt},
      {yorngrpc::PT_QCUM_P1, 0, "1B", 4},
      {yorngrpc::PT_QCUM_P1, 0, "1C", 3},
      {yorngrpc::PT_QCUM_P1, 2, "1C", 7},
      {yorngrpc::PT_QCUM_P1, 1, "0B", 1},
      {yorngrpc::PT_QCUM_P1, 0, "0B", std::nullopt},
      {yorngrpc::PT_QCUM_P2W, 1, "0C", 2},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(QcuLinkCage(c.platform, {c.hw, *QcuLinkIndex(c.link)}), c.cage)
        << "platform " << c.platform << " QCU " << c.hw << " link " << c.link;
  }
}

TEST(HardwareTablesTest, PairsAreWiredTwoAToThreeAAndAcrossOverTheInternalBAndCLinks) {
  auto peer = [](int platform, uint32_t hw, std::string_view link) {
    auto found = InternalLinkPeer(platform, {hw, *QcuLinkIndex(link)});
    // Writes a peer as QCU and link, such as "1:3A", or "-" for none, so a wrong or absent peer
    // shows readably in the failure.
    return found ? std::to_string(found->hw_id) + ":" + std::string(kQcuLinkIds[found->link]) : "-";
  };
  EXPECT_EQ(peer(yorngrpc::PT_QCUM_P2, 0, "2A"), "1:3A");
  EXPECT_EQ(peer(yorngrpc::PT_QCUM_P2, 3, "2C"), "2:3C");
  EXPECT_EQ(peer(yorngrpc::PT_QCUM_P2, 0, "1B"), "2:1B");
  EXPECT_EQ(peer(yorngrpc::PT_QCUM_P2, 1, "1C"), "3:1C");
  // On P1 the even QCUs cross over 0B and 0C, where P2 uses 1B and 1C. QCU 1 uses 1C on both, as
  // the next check shows.
  EXPECT_EQ(peer(yorngrpc::PT_QCUM_P1, 0, "0B"), "2:0B");
  EXPECT_EQ(peer(yorngrpc::PT_QCUM_P1, 1, "1C"), "3:1C");
}

// A cable from upper cage 4 + k of one machine to lower cage k of the next
// joins the same link of QCU 2 or 3 and QCU 0 or 1: the links a segment
// chains from one machine's second pair to the next machine's first.
TEST(HardwareTablesTest, StackingCablesJoinTheSameLinkOfConsecutivePairs) {
  for (int platform : kPlatforms) {
    for (int k = 1; k <= 4; ++k) {
      // Read without a check, which relies on every cage from 1 to 8 carrying a link. On P2 with k
      // = 1, cage 5 is 0B of QCU 3 and cage 1 is 0B of QCU 1, so the links match and 3 = 1 + 2.
      QcuLinkRef upper = *QcuLinkAtCage(platform, 4 + k);
      QcuLinkRef lower = *QcuLinkAtCage(platform, k);
      EXPECT_EQ(upper.link, lower.link) << "platform " << platform << " cage " << k;
      EXPECT_EQ(upper.hw_id, lower.hw_id + 2) << "platform " << platform << " cage " << k;
    }
  }
}

// P1 has its two gateway links in swapped cages compared with the P2 platforms. The last two
// checks go from cage to link, once for a gateway cage and once for a QCU-link cage.
TEST(HardwareTablesTest, GatewayLinksSitInTheCagesOfTheirPlatform) {
  EXPECT_EQ(GatewayLinkCage(yorngrpc::PT_QCUM_P1, 0), yorngrpc::OSFP_GW_LINK_2);
  EXPECT_EQ(GatewayLinkCage(yorngrpc::PT_QCUM_P1, 1), yorngrpc::OSFP_GW_LINK_1);
  EXPECT_EQ(GatewayLinkCage(yorngrpc::PT_QCUM_P2, 0), yorngrpc::OSFP_GW_LINK_1);
  EXPECT_EQ(GatewayLinkCage(yorngrpc::PT_QCUM_P2W, 1), yorngrpc::OSFP_GW_LINK_2);
  EXPECT_EQ(GatewayLinkAtCage(yorngrpc::PT_QCUM_P1, yorngrpc::OSFP_GW_LINK_2), 0);
  EXPECT_EQ(GatewayLinkAtCage(yorngrpc::PT_QCUM_P2, yorngrpc::OSFP_QCU_LINK_3), std::nullopt);
}

TEST(HardwareTablesTest, NamesReadBackToTheirNumbers) {
  for (int port = 1; port <= kSyncPorts; ++port) EXPECT_EQ(SyncPortByName(SyncPortName(port)), port);
  EXPECT_EQ(SyncPortByName("UNDEFINED_GRPC_VAL_2"), std::nullopt);
  // Takes every number from 0 up to PT_QCUM_P2W, so each one in that range needs a text of its own
  // for the round trip to hold.
  for (int platform = 0; platform <= yorngrpc::PT_QCUM_P2W; ++platform) {
    EXPECT_EQ(PlatformByText(PlatformText(platform)), platform);
  }
  EXPECT_EQ(PlatformText(yorngrpc::PT_QCUM_P2W), "qcum-p2.2");
  EXPECT_EQ(CagePrettyName(6), "ClusterPortU2");
  EXPECT_EQ(CagePrettyName(10), "GwPortU");
}

}  // namespace
}  // namespace qavo::yornsim
