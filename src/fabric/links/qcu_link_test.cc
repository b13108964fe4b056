/*
 * Checks link id texts, the external link tables and the texts of ends and connections. The two
 * external checks are tested apart because they treat hardware ids above 3 differently.
 */
#include "fabric/links/qcu_link.h"

#include <gtest/gtest.h>

namespace qavo::fabric {
namespace {

QcuLinkPort Port(Platform platform, std::uint32_t hw_id, std::string link) {
  return {AgentDetails::New(AgentID("ag-1"), platform, {}, "").details, hw_id, std::move(link)};
}

TEST(QcuLinkTest, IdTextsAndOrder) {
  EXPECT_EQ(kQcuLinkIds.front(), "0B");
  EXPECT_EQ(kQcuLinkIds.back(), "3C");
  for (std::string_view id : kQcuLinkIds) EXPECT_EQ(QcuLinkIDString(id), id);
  EXPECT_EQ(QcuLinkIDString("4A"), "?");
  // Ids are matched by exact letter case, so "0b" is unknown.
  EXPECT_EQ(QcuLinkIDString("0b"), "?");
}

TEST(QcuLinkTest, ExternalLinksByPlatform) {
  struct Case {
    Platform platform;
    std::uint32_t hw_id;
    const char* link;
    bool external;
  };
  // Id 5 is reduced to row 1, which lists 0B and 0C but not 2A. UNSUPPORTED falls to the same
  // table as QCUMP1, where row 2 lists 1C.
  const Case cases[] = {
      {Platform::QCUMP1, 0, "1B", true},      {Platform::QCUMP1, 0, "0B", false},
      {Platform::QCUMP2, 0, "1B", false},     {Platform::QCUMP2, 0, "0B", true},
      {Platform::QCUMP2W, 2, "0C", true},     {Platform::QCUMP2, 5, "0B", true},
      {Platform::QCUMP2, 5, "0C", true},      {Platform::QCUMP2, 5, "2A", false},
      {Platform::UNSUPPORTED, 2, "1C", true}, {Platform::QCUMP2, 1, "nonsense", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsExternal(c.link, c.hw_id, c.platform), c.external) << String(c.platform) << " " << c.hw_id << c.link;
  }
  EXPECT_EQ(GetQcuLinkPortToChassisEnumeration(Platform::QCUMP1).at(0).at("1B"), 4);
  EXPECT_EQ(GetQcuLinkPortToChassisEnumeration(Platform::QCUMP2).at(2).at("0C"), 8);
}

TEST(QcuLinkTest, PortHashAndExternalCheck) {
  EXPECT_EQ(Port(Platform::QCUMP2, 3, "2B").Hash(), "ag-1:3:2B");
  EXPECT_EQ(Port(Platform::QCUMP2, 1, "0B").IsExternal(), true);
  EXPECT_EQ(Port(Platform::QCUMP2, 1, "2B").IsExternal(), false);
  // The free IsExternal accepts this same id and link, while the method does not reduce 5 to 1 and
  // fails.
  const Result<bool> unreduced = Port(Platform::QCUMP2, 5, "0B").IsExternal();
  // This must stop the test on failure, since the next line reads the error, which exists only in
  // a failed result.
  ASSERT_FALSE(unreduced);
  EXPECT_EQ(unreduced.error().message(), "invalid hwid: 5");
}

TEST(QcuLinkTest, ConnectionTextMirrorsTheYEnd) {
  // The Y end gets its own agent so that a swap of the two agents would show in the text.
  QcuLinkPort y = Port(Platform::QCUMP2, 2, "1C");
  y.agent_info = AgentDetails::New(AgentID("ag-2"), Platform::QCUMP2, {}, "").details;
  EXPECT_EQ((QcuLinkConnection{Port(Platform::QCUMP2, 0, "0B"), y}).String(), "ag-1:0:0B -- 1C:2:ag-2");
}

}  // namespace
}  // namespace qavo::fabric
