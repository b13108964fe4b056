// The listings of component versions and their agreement per component.
#include "fabric/cluster/component_versions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qavo::fabric {
namespace {

// Two agents that agree on AGENT (1.2.0) and differ on QCUFIRMWARE (7.1 against 7.2). Only the
// firmware rows carry a hardware id, so both text forms occur in the listings.
ComponentVersions Sample() {
  return ComponentVersions({
      {AgentID("a1"), ComponentID::AGENT, "1.2.0", ""},
      {AgentID("a1"), ComponentID::QCUFIRMWARE, "7.1", "qcuHwId-0"},
      {AgentID("a2"), ComponentID::AGENT, "1.2.0", ""},
      {AgentID("a2"), ComponentID::QCUFIRMWARE, "7.2", "qcuHwId-0"},
  });
}

TEST(ComponentVersionsTest, TextsAndAgreement) {
  EXPECT_EQ((ComponentVersion{AgentID("a1"), ComponentID::QCUARCH, "3", "qcuHwId-1"}).String(),
            "a1-QCUArchitecture: 3 (qcuHwId-1)");
  // An empty hardware id drops the parenthesised suffix altogether.
  EXPECT_EQ((ComponentVersion{AgentID("a1"), ComponentID::QCUOFSERVER, "2.0", ""}).String(), "a1-QCUoFServer: 2.0");
  const ComponentVersions versions = Sample();
  EXPECT_EQ(versions.AreSameComponentsSameVersion(),
            (std::map<ComponentID, bool>{{ComponentID::AGENT, true}, {ComponentID::QCUFIRMWARE, false}}));
  EXPECT_FALSE(versions.AreAllComponentsConsistent());
  EXPECT_EQ(versions.GetUniqueComponentIDCount(), 2u);
  EXPECT_THAT(versions.ListVersionsForComponent(ComponentID::QCUFIRMWARE),
              testing::ElementsAre("a1-QCUFirmware: 7.1 (qcuHwId-0)", "a2-QCUFirmware: 7.2 (qcuHwId-0)"));
  // Sample gives its rows agent by agent, yet the listing is grouped by component: both Agent
  // lines come before both firmware lines.
  EXPECT_THAT(versions.ListAllVersions(),
              testing::ElementsAre("a1-Agent: 1.2.0", "a2-Agent: 1.2.0", "a1-QCUFirmware: 7.1 (qcuHwId-0)",
                                   "a2-QCUFirmware: 7.2 (qcuHwId-0)"));
  // The compact form folds a component whose versions agree into one line without an agent id; the
  // firmware differs, so it keeps a line per agent.
  EXPECT_THAT(versions.ListAllVersionsCompact(), testing::ElementsAre("Agent: 1.2.0", "a1-QCUFirmware: 7.1 (qcuHwId-0)",
                                                                      "a2-QCUFirmware: 7.2 (qcuHwId-0)"));
  // Without rows there is nothing to disagree, so an empty listing counts as consistent.
  EXPECT_TRUE(ComponentVersions().AreAllComponentsConsistent());
}

}  // namespace
}  // namespace qavo::fabric
