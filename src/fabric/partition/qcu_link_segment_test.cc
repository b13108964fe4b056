/*
 * Checks the links, validation, agent listings and service ports of a segment against lists
 * written out by hand. Segment builds the input on machines of four QCUs, and LinkTexts turns the
 * resulting ports back into segment positions, so the expected links can be written as positions.
 * PairLinks and Concat assemble the long lists in the order the links are emitted. That order is
 * part of what the tests fix.
 */
#include "fabric/partition/qcu_link_segment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/model/fabric_testing.h"

namespace qavo::fabric {
namespace {

using fabric_testing::Concat;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;

// A segment of `count` QCUs on machines of four: a0:0..a0:3, a1:0, ...
QcuLinkSegment Segment(std::size_t count, QcuLinkDomainRouting routing, Platform platform = Platform::QCUMP2) {
  QcuLinkSegment segment;
  segment.routing = routing;
  segment.num_kxds = 1;
  segment.num_replicas = 1;
  segment.platform = platform;
  std::vector<AgentDetails> agents;
  for (std::size_t p = 0; p < count; ++p) {
    // A new machine starts at positions 0, 4, 8 and so on. Position 0 always adds one, so
    // `agents.back()` below has an element to read; position 5 becomes a1:1.
    if (p % 4 == 0) agents.push_back(AgentDetails::New(AgentID("a" + std::to_string(p / 4)), platform, {}, "").details);
    segment.qcus.emplace_back(agents.back(), static_cast<std::int64_t>(p % 4), 0);
  }
  return segment;
}

// Each link of the segment as "x:link-y:link", where x and y are the
// positions of its two ends in the segment.
std::vector<std::string> LinkTexts(const QcuLinkSegment& segment) {
  std::vector<std::string> texts;
  const std::vector<QcuLinkConnection> links = segment.ListQcuLinkConnections();
  for (const QcuLinkConnection& link : links) {
    const auto position = [&](const QcuLinkPort& port) {
      for (std::size_t p = 0; p < segment.qcus.size(); ++p) {
        // Hardware ids start again at 0 on each machine, so the agent must match as well: a0:0 is
        // position 0 and a1:0 is position 4.
        if (segment.qcus[p].AgentID() == port.AgentID() && segment.qcus[p].Qcu() == port.qcu_hw_id) return p;
      }
      // A port that matches no QCU gets the position one past the end, which shows up in the text
      // as a mismatch.
      return segment.qcus.size();
    };
    texts.push_back(fmt::format("{}:{}-{}:{}", position(link.x), link.x.link_id, position(link.y), link.y.link_id));
  }
  return texts;
}

// The links inside the pair at positions `a` and `a + 1`, from a table kept apart from the one
// under test. With `btnc` the two A links are left out, so four remain of six.
std::vector<std::string> PairLinks(int a, bool btnc = false) {
  const int b = a + 1;
  std::vector<std::string> links;
  for (const auto& [x, y] : std::vector<std::pair<const char*, const char*>>{
           {"2A", "3A"}, {"2B", "3B"}, {"2C", "3C"}, {"3A", "2A"}, {"3B", "2B"}, {"3C", "2C"}}) {
    if (btnc && (std::string(x) == "2A" || std::string(x) == "3A")) continue;
    links.push_back(fmt::format("{}:{}-{}:{}", a, x, b, y));
  }
  return links;
}

// Some cases break more than one rule, and the expected text shows which is checked first. With 8
// QCUs, 16 KXDs and 16 replicas both counts are too large, and the KXDs are reported. 128 is a
// power of two but above 64, and 3 QCUs pass because the QCU count itself need not be a power of
// two.
TEST(QcuLinkSegmentTest, ValidationChecksInOrder) {
  struct Case {
    std::size_t qcus;
    std::uint32_t kxds;
    std::uint32_t replicas;
    const char* text;  // empty: passes
  };
  const Case cases[] = {
      {8, 16, 16, "more kxds (16) requested than qcus (8)"},
      {4, 1, 8, "more replicas (8) requested than qcus (4)"},
      {4, 3, 4, "invalid number of kxds (3)"},
      {8, 0, 4, "invalid number of kxds (0)"},
      {8, 2, 6, "invalid number of replicas (6)"},
      {128, 128, 128, "invalid number of kxds (128)"},
      {4, 2, 1, "more kxds (2) requested than replicas (1)"},
      {1, 1, 1, ""},
      {3, 1, 1, ""},
      {64, 64, 64, ""},
      {16, 4, 8, ""},
  };
  for (const Case& c : cases) {
    QcuLinkSegment segment = Segment(c.qcus, QcuLinkDomainRouting::DNC);
    segment.num_kxds = c.kxds;
    segment.num_replicas = c.replicas;
    const Result<void> valid = segment.Validate();
    if (*c.text == '\0') {
      // The error text is built only if the expectation fails, when there is an error to read.
      EXPECT_TRUE(valid) << c.qcus << "/" << c.kxds << "/" << c.replicas << ": " << valid.error().message();
    } else {
      ASSERT_FALSE(valid) << c.text;
      EXPECT_EQ(valid.error().message(), c.text);
    }
  }
}

TEST(QcuLinkSegmentTest, FourQcuLinksByRouting) {
  // Written out from the pair rule: six pair links, four links between the
  // pairs (1B/1C for an even pair on qcum-p2), six for the second pair; the
  // ring routings close 0 to n-2 and 1 to n-1 on 0B/0C.
  const std::vector<std::string> between = {"0:1B-2:1B", "0:1C-2:1C", "1:1B-3:1B", "1:1C-3:1C"};
  // Used by RINGSWNC and BTNC. QCUs 0 and 2 are already joined on 1B/1C, so with four QCUs the
  // ring joins them a second time on the other two ids.
  const std::vector<std::string> ring = {"0:0B-2:0B", "0:0C-2:0C", "1:0B-3:0B", "1:0C-3:0C"};
  EXPECT_THAT(LinkTexts(Segment(4, QcuLinkDomainRouting::DNC)),
              ElementsAreArray(Concat({PairLinks(0), between, PairLinks(2)})));
  // SWNC gives the same links as DNC, since neither closes the ring nor drops the A links.
  EXPECT_THAT(LinkTexts(Segment(4, QcuLinkDomainRouting::SWNC)),
              ElementsAreArray(Concat({PairLinks(0), between, PairLinks(2)})));
  EXPECT_THAT(LinkTexts(Segment(4, QcuLinkDomainRouting::RINGSWNC)),
              ElementsAreArray(Concat({PairLinks(0), between, PairLinks(2), ring})));
  EXPECT_THAT(LinkTexts(Segment(4, QcuLinkDomainRouting::BTNC)),
              ElementsAreArray(Concat({PairLinks(0, true), between, PairLinks(2, true), ring})));
  // Two pairs of 4 links, 4 links between them and 4 ring links make 16.
  EXPECT_EQ(Segment(4, QcuLinkDomainRouting::BTNC).ListQcuLinkConnections().size(), 16u);
}

// On QCUMP1 the first QCU of an even pair goes to the next pair on 0B/0C and the second on 1B/1C.
// The ring then takes the opposite set on each side, so QCU 0 uses 0B/0C forward and 1B/1C for the
// ring.
TEST(QcuLinkSegmentTest, QcumP1SwapsTheLinksBetweenPairs) {
  EXPECT_THAT(LinkTexts(Segment(4, QcuLinkDomainRouting::RINGSWNC, Platform::QCUMP1)),
              ElementsAreArray(Concat({PairLinks(0),
                                       {"0:0B-2:0B", "0:0C-2:0C", "1:1B-3:1B", "1:1C-3:1C"},
                                       PairLinks(2),
                                       {"0:1B-2:1B", "0:1C-2:1C", "1:0B-3:0B", "1:0C-3:0C"}})));
}

TEST(QcuLinkSegmentTest, OddPairsUseTheOtherLinks) {
  // Eight QCUs: pairs 0 (even) and 1 (odd) each link to their next pair.
  const std::vector<std::string> p2 = LinkTexts(Segment(8, QcuLinkDomainRouting::DNC));
  // QCU 2 reaches back to 0 on 1B/1C and on to 4 on 0B/0C, so no link id of a QCU is used twice
  // between pairs.
  EXPECT_THAT(p2, ElementsAreArray(Concat({PairLinks(0),
                                           {"0:1B-2:1B", "0:1C-2:1C", "1:1B-3:1B", "1:1C-3:1C"},
                                           PairLinks(2),
                                           {"2:0B-4:0B", "2:0C-4:0C", "3:0B-5:0B", "3:0C-5:0C"},
                                           PairLinks(4),
                                           {"4:1B-6:1B", "4:1C-6:1C", "5:1B-7:1B", "5:1C-7:1C"},
                                           PairLinks(6)})));
  const std::vector<std::string> p1 = LinkTexts(Segment(8, QcuLinkDomainRouting::DNC, Platform::QCUMP1));
  // The first 16 links are the 6 of pair 0, the 4 from pair 0 to pair 1, and the 6 of pair 1.
  // Entries 16 to 19 are therefore those from pair 1 to pair 2.
  EXPECT_THAT(std::vector<std::string>(p1.begin() + 16, p1.begin() + 20),
              ElementsAre("2:1B-4:1B", "2:1C-4:1C", "3:0B-5:0B", "3:0C-5:0C"));
}

TEST(QcuLinkSegmentTest, SmallSegmentsHaveNoMissingEnds) {
  // With one QCU or none there is no pair, and the ring step is skipped before it subtracts 2 from
  // the count.
  EXPECT_TRUE(Segment(1, QcuLinkDomainRouting::RINGSWNC).ListQcuLinkConnections().empty());
  EXPECT_TRUE(Segment(0, QcuLinkDomainRouting::BTNC).ListQcuLinkConnections().empty());
  // Three QCUs: one pair; the third QCU gets only the ring links.
  EXPECT_THAT(LinkTexts(Segment(3, QcuLinkDomainRouting::RINGSWNC)),
              ElementsAreArray(Concat({PairLinks(0), {"0:0B-1:0B", "0:0C-1:0C", "1:0B-2:0B", "1:0C-2:0C"}})));
}

TEST(QcuLinkSegmentTest, LinksCarryTheQcusAgentsAndHardwareIds) {
  const std::vector<QcuLinkConnection> links = Segment(8, QcuLinkDomainRouting::DNC).ListQcuLinkConnections();
  // Position 2 is a0:2 and position 4 is the first QCU of the second machine, a1:0, so this link
  // joins two agents.
  const QcuLinkConnection& across = links[16];  // 2:0B-4:0B
  // The second end is printed in mirror order, link id first and agent last, while Hash gives
  // agent, hardware id and link for either end.
  EXPECT_EQ(across.String(), "a0:2:0B -- 0B:0:a1");
  EXPECT_EQ(across.x.Hash(), "a0:2:0B");
  EXPECT_EQ(across.y.Hash(), "a1:0:0B");
}

// B's QCUs are added before A's, and A's in falling hardware id order, so that segment order,
// agent order and id order can be told apart.
TEST(QcuLinkSegmentTest, AgentsAndServicePorts) {
  const AgentDetails a = AgentDetails::New(AgentID("A"), Platform::QCUMP2, {}, "").details;
  const AgentDetails b = AgentDetails::New(AgentID("B"), Platform::QCUMP2, {}, "").details;
  QcuLinkSegment segment;
  for (int hw = 0; hw < 4; ++hw) segment.qcus.emplace_back(b, hw, 0);
  for (int hw = 0; hw < 4; ++hw) segment.qcus.emplace_back(a, 3 - hw, 0);
  EXPECT_THAT(segment.GetAgentIDs(), ElementsAre(AgentID("B"), AgentID("A")));
  EXPECT_EQ(segment.GetAgentDetails().size(), 2u);
  // The map sorts its agents, so A comes first here although B was seen first. The ids inside an
  // entry are not sorted: A keeps 3, 2, 1, 0.
  EXPECT_THAT(segment.GetQcusByAgent(), ElementsAre(Pair(AgentID("A"), ElementsAre(3u, 2u, 1u, 0u)),
                                                    Pair(AgentID("B"), ElementsAre(0u, 1u, 2u, 3u))));
  // Hardware id 3 gives 50052 + 3 = 50055 and 7471 + 3 = 7474.
  EXPECT_EQ(QcuLinkSegment::GetServicePorts(3), (ServicePorts{50055, 7474}));
  EXPECT_EQ(QcuLinkSegment::GetServicePorts(0), (ServicePorts{50052, 7471}));
}

}  // namespace
}  // namespace qavo::fabric
