// The result records of the fabric tests, made from hand-made outcomes.
#include "clustertest/test_result_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qavo
