// The result records of the fabric tests, made from hand-made outcomes.
#include "clustertest/test_result_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "yorn.pb.h"

namespace qavo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Expected {
  std::string summary;
  std::uint32_t passed;
  std::uint32_t failed;
  std::vector<std::string> errors;
};

void ExpectRecord(const yorngrpc::TestClusterResult& result, const Expected& expected, const std::string& name) {
  EXPECT_EQ(result.summary(), expected.summary) << name;
  EXPECT_EQ(result.num_passed(), expected.passed) << name;
  EXPECT_EQ(result.num_failed(), expected.failed) << name;
  EXPECT_EQ(std::vector<std::string>(result.errors().begin(), result.errors().end()), expected.errors) << name;
}

TEST(TestResultRecordsTest, Cabling) {
  struct Case {
    const char* name;
    CablingTestResult outcome;
    Expected record;
  };
  const Case kCases[] = {
      {"all pass", {{}, {"a <--> b (passed)", "c <--> d (passed)"}, ""}, {"All cables connected as expected", 2, 0, {}}},
      {"failures", {{"a <--> b (failed)"}, {"c <--> d (passed)"}, ""},
       {"Cables not connected as expected:", 1, 1, {"a <--> b (failed)"}}},
      {"skipped", {{}, {}, "m1: OSFP_PORT_1: optical cables currently not supported"},
       {"Cabling test skipped: m1: OSFP_PORT_1: optical cables currently not supported", 0, 0, {}}},
      {"failures before an optical cable", {{"a <--> b (failed)"}, {}, ""},
       {"Cables not connected as expected:", 0, 1, {"a <--> b (failed)"}}},
      {"nothing to check", {}, {"All cables connected as expected", 0, 0, {}}},
  };
  for (const Case& c : kCases) ExpectRecord(CablingTestRecord(c.outcome), c.record, c.name);
}

TEST(TestResultRecordsTest, PfcSettings) {
  ExpectRecord(PfcSettingsTestRecord({{"m1: all pfc classes as expected"}, {}}),
               {"All PFC settings as expected", 1, 0, {}}, "pass");
  ExpectRecord(PfcSettingsTestRecord({{"m1: all pfc classes as expected"}, {"m2: no. of rnic interfaces is 0"}}),
               {"PFC settings not as expected:", 1, 1, {"m2: no. of rnic interfaces is 0"}}, "fail");
}

TEST(TestResultRecordsTest, VersionsCountDistinctComponents) {
  using fabric::ComponentID;
  VersionsTestResult consistent;
  consistent.consistent = fabric::ComponentVersions({{AgentID("a1"), ComponentID::AGENT, "1", ""},
                                                     {AgentID("a2"), ComponentID::AGENT, "1", ""},
                                                     {AgentID("a1"), ComponentID::GWSW, "2", ""}});
  ExpectRecord(VersionsTestRecord(consistent), {"All component versions are consistent", 2, 0, {}}, "consistent");

  VersionsTestResult mismatched = consistent;
  mismatched.mismatched = fabric::ComponentVersions(
      {{AgentID("Agents"), ComponentID::PLATFORM, "qcum-p1", "Expected cluster platform: \"qcum-p2\""}});
  ExpectRecord(VersionsTestRecord(mismatched),
               {"Components with mismatched versions found:",
                2,
                1,
                {"Agents-Platform: qcum-p1 (Expected cluster platform: \"qcum-p2\")"}},
               "mismatched");
}

TEST(TestResultRecordsTest, LinkRecordsAndSkippedGatewayTraffic) {
  ExpectRecord(SyncLinkTestRecord({}, {}), {"Sync Link test skipped", 0, 0, {}}, "sync skipped");
  ExpectRecord(LinkTrainingTestRecord({}, {}), {"All Links Passed", 0, 0, {}}, "no links");
  ExpectRecord(SkippedGwTrafficTestRecord(), {"GW Traffic test skipped", 0, 0, {}}, "gw traffic");
}

fabric::GatewayLinkConnectionStatus GwConnection(const std::string& x, const std::string& y, bool y_up) {
  auto end = [](const std::string& agent, const std::string& link, bool up) {
    fabric::GatewayLinkPortStatus status{
        {AgentDetails::New(AgentID(agent), Platform::QCUMP2, {}, "").details, link, nullptr, true}, {}};
    if (up) status.Status.set_ready(yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP);
    return status;
  };
  return {end(x, "L0", true), end(y, "L1", y_up)};
}

TEST(TestResultRecordsTest, GatewayAndSyncLinkRecordsListTheFailedLinks) {
  const fabric::SyncLink sync_ab{{AgentID("a"), yorngrpc::N0}, {AgentID("b"), yorngrpc::S0}};
  const fabric::SyncLink sync_bc{{AgentID("b"), yorngrpc::E1}, {AgentID("c"), yorngrpc::W1}};
  ExpectRecord(SyncLinkTestRecord({}, {sync_ab, sync_bc}), {"Sync Link test passed", 2, 0, {}}, "sync passed");
  ExpectRecord(SyncLinkTestRecord({sync_bc}, {sync_ab}), {"Failed Sync Links:", 1, 1, {"b:8 -- 5:c"}}, "sync failed");

  const auto gw_up = GwConnection("a", "b", true);
  const auto gw_down = GwConnection("b", "c", false);
  ExpectRecord(GwLinkTestRecord({}, {}), {"GW Link test skipped", 0, 0, {}}, "gw skipped");
  ExpectRecord(GwLinkTestRecord({}, {gw_up}), {"GW Link test passed", 1, 0, {}}, "gw passed");
  ExpectRecord(GwLinkTestRecord({gw_down, gw_down}, {gw_up}),
               {"Failed GW Links:", 1, 2, {"(up) b:1 -- 2:c (down)", "(up) b:1 -- 2:c (down)"}}, "gw failed");
}

}  // namespace
}  // namespace qavo
