// Golden candidate lists. Each expected list is written out from the
// listing rules: per domain the aligned windows of each size the routing
// allows in it (smaller sizes first, windows by start), then the
// multi-domain candidates of the gateway routing. Placement takes the first
// candidate that passes its filters, so a change of order must fail here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fabric/cluster/cluster.h"
#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::ClusterFixture;
using fabric_testing::Concat;
using fabric_testing::MakeCluster;
using fabric_testing::MappingText;
using fabric_testing::MappingTexts;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The tests that loop over these expect the same list on each platform.
constexpr yorngrpc::Platform kPlatforms[] = {yorngrpc::PT_QCUM_P1, yorngrpc::PT_QCUM_P2, yorngrpc::PT_QCUM_P2W};

// The seven DNC windows of a 4-QCU domain d: sizes 1, 2, 4.
std::vector<std::string> FourQcuDncWindows(int d) {
  std::vector<std::string> windows;
  // Written in listing order, by size and then by start: four single QCUs, two aligned pairs and
  // the whole domain. [1-2] is missing because a pair must start at an even position.
  for (const char* positions : {"[0]", "[1]", "[2]", "[3]", "[0-1]", "[2-3]", "[0-3]"}) {
    windows.push_back("d" + std::to_string(d) + positions);
  }
  return windows;
}

// Two domains of 4 QCUs give 7 + 7 windows and then the one run of both, 15 candidates in this
// order.
TEST(PartitionCandidatesTest, TwoMeshDomainsUnderDncOnEveryPlatform) {
  for (yorngrpc::Platform platform : kPlatforms) {
    const Cluster cluster = MakeCluster({.domains = 2, .platform = platform}).model;
    const std::vector<PartitionMapping> mappings =
        cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR);
    EXPECT_THAT(MappingTexts(mappings),
                ElementsAreArray(Concat({FourQcuDncWindows(0), FourQcuDncWindows(1), {"d0[0-3] + d1[0-3]"}})))
        << platform;
    // The texts compared above show only domains and positions, so the routings are checked
    // separately on each mapping and segment.
    for (const PartitionMapping& mapping : mappings) {
      EXPECT_EQ(mapping.gateway_routing, GatewayRouting::DGWR);
      for (const QcuLinkMappingSegment& segment : mapping.qcu_link_mapping_segments) {
        EXPECT_EQ(segment.routing, QcuLinkDomainRouting::DNC);
      }
    }
  }
}

TEST(PartitionCandidatesTest, RingRoutingsNeedTorusDomains) {
  const Cluster mesh = MakeCluster({.domains = 2}).model;
  // On mesh domains both sources come up empty: no window size is offered for a ring routing, and
  // the run over the two domains is refused as well.
  EXPECT_THAT(mesh.ListPartitionMappings(QcuLinkDomainRouting::RINGSWNC, GatewayRouting::DGWR), IsEmpty());
  EXPECT_THAT(mesh.ListPartitionMappings(QcuLinkDomainRouting::BTNC, GatewayRouting::DGWR), IsEmpty());

  for (yorngrpc::Platform platform : kPlatforms) {
    const Cluster torus =
        MakeCluster(
            {.domains = 2, .agents_per_domain = 4, .domain_topology = yorngrpc::QCULD_TT_TORUS, .platform = platform})
            .model;
    // BTNC offers a torus of 16 QCUs only as a whole, so each domain gives one window where DNC
    // would give 31.
    EXPECT_THAT(MappingTexts(torus.ListPartitionMappings(QcuLinkDomainRouting::BTNC, GatewayRouting::DGWR)),
                ElementsAre("d0[0-15]", "d1[0-15]", "d0[0-15] + d1[0-15]"))
        << platform;
  }
}

TEST(PartitionCandidatesTest, TorusDomainOfSixteenUnderSwnc) {
  // SWNC sizes 1..64 that fit 16 QCUs: 16 + 8 + 4 + 2 + 1 windows.
  const Cluster cluster =
      MakeCluster({.domains = 1, .agents_per_domain = 4, .domain_topology = yorngrpc::QCULD_TT_TORUS}).model;
  const std::vector<std::string> texts =
      MappingTexts(cluster.ListPartitionMappings(QcuLinkDomainRouting::SWNC, GatewayRouting::DGWR));
  // An assertion, because the indexes below would run past the end of a shorter list. They mark
  // where sizes change: singles fill 0 to 15, pairs 16 to 23, fours 24 to 27, eights 28 and 29,
  // and the whole domain is 30.
  ASSERT_EQ(texts.size(), 31u);
  EXPECT_EQ(texts[0], "d0[0]");
  EXPECT_EQ(texts[15], "d0[15]");
  EXPECT_EQ(texts[16], "d0[0-1]");
  EXPECT_EQ(texts[23], "d0[14-15]");
  EXPECT_EQ(texts[24], "d0[0-3]");
  EXPECT_EQ(texts[27], "d0[12-15]");
  EXPECT_EQ(texts[28], "d0[0-7]");
  EXPECT_EQ(texts[29], "d0[8-15]");
  EXPECT_EQ(texts[30], "d0[0-15]");
}

TEST(PartitionCandidatesTest, DncLeavesDomainsOfMoreThanSixteenWholeOnlyAcrossDomains) {
  // Domains of 32 QCUs: DNC windows stop at 16, but a multi-domain segment
  // always covers its whole domain.
  const Cluster cluster = MakeCluster({.domains = 2, .agents_per_domain = 8}).model;
  const std::vector<std::string> texts =
      MappingTexts(cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR));
  // Each domain has 32 + 16 + 8 + 4 + 2 = 62 windows of sizes 1 to 16, and the run of both comes
  // last, 125 in all.
  ASSERT_EQ(texts.size(), 2u * (32 + 16 + 8 + 4 + 2) + 1);
  // Index 61 is the last window of domain 0. It is the upper half and not [0-31], so no window of
  // 32 was made.
  EXPECT_EQ(texts[61], "d0[16-31]");
  EXPECT_EQ(texts.back(), "d0[0-31] + d1[0-31]");
}

TEST(PartitionCandidatesTest, MultiDomainCandidatesFollowTheGatewayRouting) {
  // Three domains of one 4-QCU machine each.
  const std::vector<std::string> singles = Concat({FourQcuDncWindows(0), FourQcuDncWindows(1), FourQcuDncWindows(2)});
  // `multi` holds only what must follow the 21 single-domain windows, which are the same in every
  // row.
  struct Case {
    const char* name;
    yorngrpc::GatewayLinkDomainTopologyType topology;
    GatewayRouting gw_routing;
    std::vector<std::string> multi;
  };
  // The subset rows and run rows differ in d0 + d2, which is mask 5: a switched ring may skip a
  // domain, a run may not. Where ring and topology do not suit each other the multi-domain part is
  // empty, yet the windows are still expected.
  const Case cases[] = {
      // Masks 3, 5, 6, 7 in increasing order.
      {"swring on switched",
       yorngrpc::GWLD_TT_SWITCHED,
       GatewayRouting::SWRING,
       {"d0[0-3] + d1[0-3]", "d0[0-3] + d2[0-3]", "d1[0-3] + d2[0-3]", "d0[0-3] + d1[0-3] + d2[0-3]"}},
      {"dgwr on switched",
       yorngrpc::GWLD_TT_SWITCHED,
       GatewayRouting::DGWR,
       {"d0[0-3] + d1[0-3]", "d1[0-3] + d2[0-3]", "d0[0-3] + d1[0-3] + d2[0-3]"}},
      {"dgwr on looped",
       yorngrpc::GWLD_TT_LOOPED,
       GatewayRouting::DGWR,
       {"d0[0-3] + d1[0-3]", "d1[0-3] + d2[0-3]", "d0[0-3] + d1[0-3] + d2[0-3]"}},
      {"gwring on looped", yorngrpc::GWLD_TT_LOOPED, GatewayRouting::GWRING, {"d0[0-3] + d1[0-3] + d2[0-3]"}},
      {"gwring on undefined reads as looped",
       yorngrpc::GWLD_TT_UNDEFINED,
       GatewayRouting::GWRING,
       {"d0[0-3] + d1[0-3] + d2[0-3]"}},
      {"gwring on switched", yorngrpc::GWLD_TT_SWITCHED, GatewayRouting::GWRING, {}},
      {"swring on looped", yorngrpc::GWLD_TT_LOOPED, GatewayRouting::SWRING, {}},
  };
  for (const Case& c : cases) {
    for (yorngrpc::Platform platform : kPlatforms) {
      const Cluster cluster = MakeCluster({.domains = 3, .topology = c.topology, .platform = platform}).model;
      const std::vector<PartitionMapping> mappings =
          cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, c.gw_routing);
      EXPECT_THAT(MappingTexts(mappings), ElementsAreArray(Concat({singles, c.multi}))) << c.name << " " << platform;
      // The gateway routing is attached even to single-domain candidates, and even where it rules
      // out the multi-domain ones.
      for (const PartitionMapping& mapping : mappings) EXPECT_EQ(mapping.gateway_routing, c.gw_routing) << c.name;
    }
  }
}

// Domains of one QCU have just the window [0], which keeps the list short: 4 windows, then 3 + 2 +
// 1 runs. A run of two at the far end still comes before any run of three.
TEST(PartitionCandidatesTest, RunsOverFourDomainsComeShortestFirst) {
  const Cluster cluster = MakeCluster({.domains = 4, .qcus_per_agent = 1}).model;
  EXPECT_THAT(MappingTexts(cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR)),
              ElementsAre("d0[0]", "d1[0]", "d2[0]", "d3[0]", "d0[0] + d1[0]", "d1[0] + d2[0]", "d2[0] + d3[0]",
                          "d0[0] + d1[0] + d2[0]", "d1[0] + d2[0] + d3[0]", "d0[0] + d1[0] + d2[0] + d3[0]"));
}

// The first domain is fixed as a mesh of 16 QCUs and the arguments shape the second, so a caller
// can make the two differ in exactly one respect.
Cluster UnequalCluster(std::size_t second_size, QcuLinkDomainTopology second_topology) {
  const AgentDetails agent = AgentDetails::New(AgentID("a0"), Platform::QCUMP2, {}, "").details;
  QcuLinkDomain first{QcuLinkDomainTopology::MESH, {}, Platform::QCUMP2};
  QcuLinkDomain second{second_topology, {}, Platform::QCUMP2};
  for (int hw = 0; hw < 16; ++hw) first.qcus.emplace_back(agent, hw % 4, 0);
  for (std::size_t hw = 0; hw < second_size; ++hw) second.qcus.emplace_back(agent, hw % 4, 1);
  return Cluster(GatewayLinkDomainTopology::LOOPED, {first, second});
}

TEST(PartitionCandidatesTest, DomainsThatDifferOfferNothing) {
  // The clusters differ in QCU count only, differ in topology only, and have no domain at all.
  // Partition mappings, partitions and allocation mappings must each be empty for all three.
  for (const Cluster& cluster :
       {UnequalCluster(8, QcuLinkDomainTopology::MESH), UnequalCluster(16, QcuLinkDomainTopology::TORUS),
        Cluster(GatewayLinkDomainTopology::LOOPED, {})}) {
    EXPECT_THAT(cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR), IsEmpty());
    EXPECT_THAT(cluster.ListPartitions(QcuLinkDomainRouting::DNC, GatewayRouting::DGWR, ConfigTypeKepNativeDefault),
                IsEmpty());
    EXPECT_THAT(cluster.ListAllocationMappings(), IsEmpty());
  }
}

TEST(PartitionCandidatesTest, SubsetsOfManyDomainsComeOneAtATime) {
  constexpr int kDomains = 20;
  const Cluster cluster =
      MakeCluster({.domains = kDomains, .qcus_per_agent = 1, .topology = yorngrpc::GWLD_TT_SWITCHED}).model;
  PartitionCandidates candidates = cluster.PartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::SWRING);
  // The windows come first, one per domain of a single QCU, and have to be taken off before the
  // first subset appears.
  for (int d = 0; d < kDomains; ++d) ASSERT_EQ(candidates.Next()->Size(), 1);
  // Masks 3, 5, 6, 7, 9: the first subsets of the 2^20, made without the rest.
  std::vector<std::string> first_subsets;
  for (int i = 0; i < 5; ++i) first_subsets.push_back(MappingText(*candidates.Next()));
  EXPECT_THAT(first_subsets,
              ElementsAre("d0[0] + d1[0]", "d0[0] + d2[0]", "d1[0] + d2[0]", "d0[0] + d1[0] + d2[0]", "d0[0] + d3[0]"));
  // The walk is still under way here. Even at its end there would be no warning: 20 domains have
  // 2^20 - 21 = 1,048,555 subsets of two or more, under the bound of 1,048,576.
  EXPECT_TRUE(candidates.warnings().Empty());
}

TEST(PartitionCandidatesTest, SubsetsOverTooManyDomainsAreLeftOutWithOneWarning) {
  // Every subset of two or more of 21 domains: 2^21 - 22, of which the
  // walk makes 2^20.
  const int domains = 21;
  const Cluster cluster =
      MakeCluster({.domains = domains, .qcus_per_agent = 1, .topology = yorngrpc::GWLD_TT_SWITCHED}).model;
  PartitionCandidates candidates = cluster.PartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::SWRING);
  std::uint64_t count = 0;
  while (candidates.Next()) ++count;
  // The bound applies to subsets alone; the 21 windows come on top, 1,048,597 candidates in total.
  EXPECT_EQ(count, domains + SubsetEnumerator::kMaxSubsets);
  // One more call after the end must give nothing and must not add a second warning, which is why
  // it comes before the look at the list.
  EXPECT_FALSE(candidates.Next());
  EXPECT_THAT(candidates.warnings().list(),
              ElementsAre(Warning("partitions over several qculink domains of a switched cluster were not all "
                                  "examined: the search stopped after 1048576 of them (21 of 21 qculink "
                                  "domains usable)")));
}

// A requested size or segment count narrows the subsets to the one member
// count that can match, and nothing else: what passes the search's shape
// filters is the same list in the same order as without it.
TEST(PartitionCandidatesTest, RequestedShapeLeavesWhatMatchesInItsOrder) {
  // Five domains of one 4-QCU machine: 26 subsets of two or more.
  const Cluster cluster = MakeCluster({.domains = 5, .topology = yorngrpc::GWLD_TT_SWITCHED}).model;
  // The list without a request is the reference from which each row's expectation is filtered.
  const std::vector<PartitionMapping> all =
      cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::SWRING);
  struct Case {
    RequestedShape requested;
    std::size_t subsets;  // multi-domain candidates made
  };
  // With domains of 4, size 8 means pairs, C(5,2) = 10, and size 12 triples, also 10; size 20 is
  // all five, and four segments give C(5,4) = 5. The zeros cover segments that contradict the size
  // (8 with 3), sizes that are no multiple of 4, a single member, and six members out of five
  // domains.
  const Case kCases[] = {
      {{0, 0}, 26}, {{8, 0}, 10}, {{12, 0}, 10}, {{20, 0}, 1}, {{0, 2}, 10}, {{0, 4}, 5}, {{16, 4}, 5},
      {{8, 3}, 0},  {{6, 0}, 0},  {{2, 0}, 0},   {{4, 0}, 0},  {{0, 1}, 0},  {{0, 6}, 0}, {{24, 0}, 0},
  };
  for (const Case& c : kCases) {
    const RequestedShape requested = c.requested;
    // Stands in for the shape filter of a search, with 0 leaving a property open.
    const auto matches = [&](const PartitionMapping& mapping) {
      return (requested.size == 0 || mapping.Size() == static_cast<int>(requested.size)) &&
             (requested.segments == 0 ||
              mapping.qcu_link_mapping_segments.size() == static_cast<std::size_t>(requested.segments));
    };
    const std::vector<PartitionMapping> made =
        cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::SWRING, requested);
    std::vector<PartitionMapping> expected;
    std::vector<PartitionMapping> kept;
    std::ranges::copy_if(all, std::back_inserter(expected), matches);
    // The narrowed list needs the filter too, since a request leaves the windows alone and those
    // of other sizes are still in it.
    std::ranges::copy_if(made, std::back_inserter(kept), matches);
    const std::string name = fmt::format("size {}, {} segments", requested.size, requested.segments);
    EXPECT_EQ(MappingTexts(kept), MappingTexts(expected)) << name;
    // Equal filtered lists would not show that anything was saved. This count does: 5 * 7 = 35
    // windows plus only the subsets of the matching member count.
    EXPECT_EQ(made.size(), 5 * FourQcuDncWindows(0).size() + c.subsets) << name;
    // The static question must agree with what the sequence really made, subsets or none.
    EXPECT_EQ(PartitionCandidates::WalksSubsets(cluster, QcuLinkDomainRouting::DNC, GatewayRouting::SWRING, requested),
              c.subsets != 0)
        << name;
  }
  // Only a switched ring of a switched cluster has subsets to walk.
  EXPECT_FALSE(PartitionCandidates::WalksSubsets(cluster, QcuLinkDomainRouting::DNC, GatewayRouting::DGWR, {}));
  // The default shape is not switched, so a switched ring is refused before the request is even
  // looked at.
  const Cluster looped = MakeCluster({.domains = 5}).model;
  EXPECT_FALSE(PartitionCandidates::WalksSubsets(looped, QcuLinkDomainRouting::DNC, GatewayRouting::SWRING, {}));
}

// Usable domains narrow the subsets to those of them and nothing else: the
// sequence is the full one less the subsets that take another domain, in
// the same order, whatever else narrows it.
TEST(PartitionCandidatesTest, UsableDomainsLeaveTheSubsetsOfThemInTheirOrder) {
  const Cluster cluster = MakeCluster({.domains = 6, .topology = yorngrpc::GWLD_TT_SWITCHED}).model;
  struct Case {
    RequestedShape requested;
    DomainMask usable;
    std::size_t subsets;  // multi-domain candidates made
  };
  // Mask 0b101101 leaves domains 0, 2, 3 and 5, with 2^4 - 1 - 4 = 11 subsets of two or more; all
  // six domains have 64 - 1 - 6 = 57. Triples among the five domains of 0b111110 are C(5,3) = 10.
  // The last mask has bits 4 to 63 set, of which only 4 and 5 name domains, so one pair remains.
  const Case kCases[] = {
      {{0, 0}, 0b101101, 11}, {{0, 0}, 0b000001, 0},
      {{0, 0}, 0, 0},         {{0, 3}, 0b111110, 10},
      {{8, 0}, 0b100001, 1},  {{0, 0}, kEveryDomain, 57},
      {{12, 3}, 0b011100, 1}, {{0, 0}, ~DomainMask{0} << 4, 1},  // bits past the last domain stand for nothing
  };
  for (const Case& c : kCases) {
    const std::string name =
        fmt::format("size {}, {} segments, usable {:#b}", c.requested.size, c.requested.segments, c.usable);
    // Single-domain candidates pass whatever the mask says, because groups confine only the
    // subsets; a subset passes when each of its domains has its bit set.
    const auto takes_usable = [&](const PartitionMapping& mapping) {
      if (mapping.qcu_link_mapping_segments.size() == 1) return true;
      return std::ranges::all_of(mapping.qcu_link_mapping_segments, [&](const QcuLinkMappingSegment& segment) {
        return ((c.usable >> segment.qcu_link_domain) & 1) != 0;
      });
    };
    std::vector<PartitionMapping> expected;
    // The expectation starts from the list with the same request but no mask, so each row tests
    // the mask alone.
    std::ranges::copy_if(cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::SWRING, c.requested),
                         std::back_inserter(expected), takes_usable);
    const std::vector<PartitionMapping> made =
        cluster.ListPartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::SWRING, c.requested, {c.usable});
    // A second, unwalked sequence is asked here, to show that Count() takes the mask into account
    // without making a candidate.
    EXPECT_EQ(
        cluster.PartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::SWRING, c.requested, {c.usable}).Count(),
        made.size())
        << name;
    EXPECT_EQ(MappingTexts(made), MappingTexts(expected)) << name;
    EXPECT_EQ(made.size(), 6 * FourQcuDncWindows(0).size() + c.subsets) << name;
  }
}

// Switched rings over more domains than the unnarrowed walk could finish:
// the multi-domain candidates a requested shape and the usable domains
// leave, and the warning when the walk ends before them.
TEST(PartitionCandidatesTest, SwitchedRingsOverManyDomains) {
  // The 64-bit type matters: shifting a plain int by 32 would be undefined.
  constexpr DomainMask kDomains32To39 = DomainMask{0xFF} << 32;
  struct Case {
    int domains;
    RequestedShape requested;
    DomainMask usable;
    std::uint64_t subsets;
    std::string first;
    std::string last;
    std::vector<std::string> warnings;
  };
  // The pair rows stay far below the bound, with 21 * 20 / 2 = 210 and 63 * 62 / 2 = 1,953
  // subsets, and so give no warning. Eight usable domains leave C(8,6) = C(8,2) = 28 sixes. An
  // empty mask gives neither subsets nor a warning, whereas on 64 domains the warning comes even
  // if just two domains are usable.
  const Case kCases[] = {
      {21, {8, 2}, kEveryDomain, 21 * 20 / 2, "d0[0-3] + d1[0-3]", "d19[0-3] + d20[0-3]", {}},
      {63, {0, 2}, kEveryDomain, 63 * 62 / 2, "d0[0-3] + d1[0-3]", "d61[0-3] + d62[0-3]", {}},
      // Six of 40: 3,838,380 subsets, the walk stops at the 2^20th.
      {40,
       {24, 6},
       kEveryDomain,
       SubsetEnumerator::kMaxSubsets,
       "d0[0-3] + d1[0-3] + d2[0-3] + d3[0-3] + d4[0-3] + d5[0-3]",
       "d18[0-3] + d21[0-3] + d27[0-3] + d28[0-3] + d29[0-3] + d32[0-3]",
       {"partitions over several qculink domains of a switched cluster were not all examined: the search stopped "
        "after 1048576 of them (40 of 40 qculink domains usable)"}},
      // Six of the eight usable domains 32-39, past the bound of the full
      // walk.
      {40,
       {24, 6},
       kDomains32To39,
       8 * 7 / 2,
       "d32[0-3] + d33[0-3] + d34[0-3] + d35[0-3] + d36[0-3] + d37[0-3]",
       "d34[0-3] + d35[0-3] + d36[0-3] + d37[0-3] + d38[0-3] + d39[0-3]",
       {}},
      // Domain 0 left out: the bound counts the subsets of the 39 others,
      // and its last is the full walk's last, one domain up.
      {40,
       {24, 6},
       kEveryDomain << 1,
       SubsetEnumerator::kMaxSubsets,
       "d1[0-3] + d2[0-3] + d3[0-3] + d4[0-3] + d5[0-3] + d6[0-3]",
       "d19[0-3] + d22[0-3] + d28[0-3] + d29[0-3] + d30[0-3] + d33[0-3]",
       {"partitions over several qculink domains of a switched cluster were not all examined: the search stopped "
        "after 1048576 of them (39 of 40 qculink domains usable)"}},
      {40, {24, 6}, 0, 0, "", "", {}},
      {64,
       {8, 2},
       kEveryDomain,
       0,
       "",
       "",
       {"partitions over several qculink domains of a switched cluster are not listed for 64 or more qculink "
        "domains; the cluster has 64"}},
      {64,
       {8, 2},
       0b11,
       0,
       "",
       "",
       {"partitions over several qculink domains of a switched cluster are not listed for 64 or more qculink "
        "domains; the cluster has 64"}},
      // Four QCUs fit one domain: no subset could match, none is left out.
      {64, {4, 0}, kEveryDomain, 0, "", "", {}},
  };
  for (const Case& c : kCases) {
    const std::string name = fmt::format("{} domains, size {}, {} segments, usable {:#x}", c.domains, c.requested.size,
                                         c.requested.segments, c.usable);
    const Cluster cluster = MakeCluster({.domains = c.domains, .topology = yorngrpc::GWLD_TT_SWITCHED}).model;
    PartitionCandidates candidates =
        cluster.PartitionMappings(QcuLinkDomainRouting::DNC, GatewayRouting::SWRING, c.requested, {c.usable});
    // Asked before the walk starts and compared with the number really made after it.
    const std::uint64_t counted = candidates.Count();
    std::uint64_t made = 0;
    // The expected segment count comes from the request itself, where a size stands for size / 4
    // domains of 4 QCUs. For size 4 this is 1, and the loop then meets no multi-domain candidate
    // to compare.
    const int members = static_cast<int>(c.requested.segments != 0 ? c.requested.segments : c.requested.size / 4);
    std::uint64_t subsets = 0;
    std::optional<PartitionCandidate> first;
    std::optional<PartitionCandidate> last;
    while (std::optional<PartitionCandidate> candidate = candidates.Next()) {
      ++made;
      // Windows count towards `made`, which is compared with Count(), but not towards the subsets.
      if (candidate->SegmentCount() == 1) continue;
      ASSERT_EQ(candidate->SegmentCount(), members) << name;
      // The copy for `first` has to be taken before the next line moves the candidate away.
      if (++subsets == 1) first = candidate;
      last = std::move(candidate);
    }
    EXPECT_EQ(subsets, c.subsets) << name;
    // For 21 domains and pairs this is 21 * 7 + 210 = 357.
    EXPECT_EQ(made, counted) << name;
    // A row without subsets leaves both ends unset, which reads as the empty text in the table.
    EXPECT_EQ(first ? MappingText(*first) : "", c.first) << name;
    EXPECT_EQ(last ? MappingText(*last) : "", c.last) << name;
    std::vector<std::string> warnings;
    // The warnings are read after the loop, because the sequence adds them only when it ends.
    for (const Warning& warning : candidates.warnings()) warnings.push_back(warning.String());
    EXPECT_EQ(warnings, c.warnings) << name;
  }
}

// Allocation windows start at 4 QCUs, so a domain of 16 has 4 + 2 + 1 = 7 of them. The run of both
// domains makes the fifteenth candidate.
TEST(AllocationCandidatesTest, AlignedWindowsThenRunsOfWholeDomains) {
  const Cluster cluster = MakeCluster({.domains = 2, .agents_per_domain = 4}).model;
  EXPECT_THAT(
      MappingTexts(cluster.ListAllocationMappings()),
      ElementsAre("d0[0-3]", "d0[4-7]", "d0[8-11]", "d0[12-15]", "d0[0-7]", "d0[8-15]", "d0[0-15]", "d1[0-3]",
                  "d1[4-7]", "d1[8-11]", "d1[12-15]", "d1[0-7]", "d1[8-15]", "d1[0-15]", "d0[0-15] + d1[0-15]"));
}

// A domain of 2 QCUs is too small for the smallest window of 4, but runs of whole domains have no
// such minimum: two pairs and the run of three remain.
TEST(AllocationCandidatesTest, DomainsSmallerThanFourOfferOnlyRuns) {
  const Cluster cluster = MakeCluster({.domains = 3, .qcus_per_agent = 2}).model;
  EXPECT_THAT(MappingTexts(cluster.ListAllocationMappings()),
              ElementsAre("d0[0-1] + d1[0-1]", "d1[0-1] + d2[0-1]", "d0[0-1] + d1[0-1] + d2[0-1]"));
}

TEST(AllocationCandidatesTest, SpecNamesDistinctAgentsInFirstSeenOrder) {
  const ClusterFixture fixture = MakeCluster({.domains = 2, .agents_per_domain = 2});
  // With four QCUs per agent, positions 4 and 5 of domain 1 both belong to a3 and position 0 to
  // a2, while position 7 of domain 0 belongs to a1. The order follows the mapping, neither domain
  // index nor agent name, and a3 appears once.
  const Result<yorngrpc::AllocationSpec> spec =
      AllocationMapping{{{1, {4, 5, 0}}, {0, {7}}}}.ToAllocationSpec(ClusterID("c1"), fixture.model);
  ASSERT_TRUE(spec) << spec.error().message();
  EXPECT_EQ(spec->cluster_id(), "c1");
  EXPECT_THAT(spec->agent_ids(), ElementsAre("a3", "a2", "a1"));
  // Size counts positions, 3 + 1, and not the three agents. The extra parentheses keep the macro
  // from splitting its argument at the commas inside the braces.
  EXPECT_EQ((AllocationMapping{{{1, {4, 5, 0}}, {0, {7}}}}.Size()), 4);

  // Domain 0 has positions 0 to 7, so 8 is the first one past its end, and the conversion must
  // fail with an error that names it.
  const Result<yorngrpc::AllocationSpec> foreign =
      AllocationMapping{{{0, {8}}}}.ToAllocationSpec(ClusterID("c1"), fixture.model);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), "no such qcu: 8");
}

}  // namespace
}  // namespace qavo::fabric
