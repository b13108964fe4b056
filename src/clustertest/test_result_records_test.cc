// The result records of the fabric tests, made from hand-made outcomes.
#include "clustertest/test_result_records.h"

#include <gmock/gmock.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <memory>

#include "agent/grpc_errors.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fields follow the order summary, passed, failed, errors; the two counts are easily swapped
// in the tables below.
struct Expected {
  std::string summary;
  std::uint32_t passed;
  std::uint32_t failed;
  std::vector<std::string> errors;
};

// Uses EXPECT rather than ASSERT, so one run shows every differing field, and streams the name so
// that a failure in a table can be traced to its row.
void ExpectRecord(const yorngrpc::TestClusterResult& result, const Expected& expected, const std::string& name) {
  EXPECT_EQ(result.summary(), expected.summary) << name;
  EXPECT_EQ(result.num_passed(), expected.passed) << name;
  EXPECT_EQ(result.num_failed(), expected.failed) << name;
  // The repeated field is copied into a vector to compare count, order and text of the lines in
  // one step.
  EXPECT_EQ(std::vector<std::string>(result.errors().begin(), result.errors().end()), expected.errors) << name;
}

TEST(TestResultRecordsTest, Cabling) {
  struct Case {
    const char* name;
    CablingTestResult outcome;
    Expected record;
  };
  // An outcome lists failures first, then passes, then the skip reason, while the expected record
  // has the passed count before the failed one. The row with an optical cable expects num_failed 1
  // beside two error lines, as the skip text is not counted.
  const Case kCases[] = {
      {"all pass",
       {{}, {"a <--> b (passed)", "c <--> d (passed)"}, ""},
       {"All cables connected as expected", 2, 0, {}}},
      {"failures",
       {{"a <--> b (failed)"}, {"c <--> d (passed)"}, ""},
       {"Cables not connected as expected:", 1, 1, {"a <--> b (failed)"}}},
      {"skipped",
       {{}, {}, "m1: OSFP_PORT_1: optical cables currently not supported"},
       {"Cabling test skipped: m1: OSFP_PORT_1: optical cables currently not supported", 0, 0, {}}},
      {"failures before an optical cable",
       {{"a <--> b (failed)"}, {"c <--> d (passed)"}, "m1: OSFP_PORT_9: optical cables currently not supported"},
       {"Cables not connected as expected:",
        1,
        1,
        {"a <--> b (failed)", "Cabling test skipped: m1: OSFP_PORT_9: optical cables currently not supported"}}},
      {"nothing to check", {}, {"All cables connected as expected", 0, 0, {}}},
  };
  for (const Case& c : kCases) ExpectRecord(CablingTestRecord(c.outcome), c.record, c.name);
}

TEST(TestResultRecordsTest, PfcSettings) {
  // Here the passes come first and the failures second, the reverse of the cabling outcome above.
  ExpectRecord(PfcSettingsTestRecord({{"m1: all pfc classes as expected"}, {}}),
               {"All PFC settings as expected", 1, 0, {}}, "pass");
  ExpectRecord(PfcSettingsTestRecord({{"m1: all pfc classes as expected"}, {"m2: no. of rnic interfaces is 0"}}),
               {"PFC settings not as expected:", 1, 1, {"m2: no. of rnic interfaces is 0"}}, "fail");
}

// The consistent set has three entries but only two distinct components, AGENT on a1 and a2 and
// GWSW on a1, so the passed count must be 2.
TEST(TestResultRecordsTest, VersionsCountDistinctComponents) {
  using fabric::ComponentID;
  VersionsTestResult consistent;
  consistent.consistent = fabric::ComponentVersions({{AgentID("a1"), ComponentID::AGENT, "1", ""},
                                                     {AgentID("a2"), ComponentID::AGENT, "1", ""},
                                                     {AgentID("a1"), ComponentID::GWSW, "2", ""}});
  ExpectRecord(VersionsTestRecord(consistent), {"All component versions are consistent", 2, 0, {}}, "consistent");

  // Starts from a copy of the consistent outcome, so the passed count stays 2 while the mismatch
  // adds 1 failure and changes the summary.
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
  // The link training record has no skipped form, so no links at all still reads as passed.
  ExpectRecord(LinkTrainingTestRecord({}, {}), {"All Links Passed", 0, 0, {}}, "no links");
  ExpectRecord(SkippedGwTrafficTestRecord(), {"GW Traffic test skipped", 0, 0, {}}, "gw traffic");
}

// One agent's configure status: hardware id -> error text of a failed QCU;
// QCU 0 succeeds.
std::shared_ptr<const fabric::GwTrafficStatus> ConfigureStatus(const std::map<std::uint32_t, std::string>& failed) {
  // Built as a mutable message first, since the configure status that takes it over is handed out
  // as const.
  auto reply = std::make_shared<yorngrpc::GwTrafficStatusReply>();
  (*reply->mutable_qcu_statuses())[0].set_state(yorngrpc::GwTrafficStatusReply::Status::SUCCESS);
  // Runs after QCU 0 was set to SUCCESS, so an entry for id 0 in the argument would overwrite that
  // success.
  for (const auto& [hw_id, error] : failed) {
    auto& status = (*reply->mutable_qcu_statuses())[hw_id];
    status.set_state(yorngrpc::GwTrafficStatusReply::Status::FAILED);
    status.set_error(error);
  }
  return std::make_shared<fabric::GwTrafficConfigureStatus>(std::move(reply));
}

// The error defaults to none, so a plain pair is judged by its status alone.
GwTrafficRunResult PairResult(std::string x, std::string y, fabric::GwTrafficStatusPair status,
                              std::optional<Error> error = std::nullopt) {
  // The inner partition stays empty because the record reads only the two agents from it.
  return {.status = std::move(status),
          .partition = {.x_agent = AgentID(std::move(x)), .y_agent = AgentID(std::move(y)), .partition = {}},
          .error = std::move(error)};
}

TEST(TestResultRecordsTest, GatewayTraffic) {
  // One shared status can stand for both ends of a pair, and for several pairs, because it is
  // const.
  const auto ok = ConfigureStatus({});
  const GwTrafficRunResult passed = PairResult("m0", "m1", {ok, ok});
  // One failed QCU on m2 and two on m3 must give a heading and three lines, in that order. The
  // line break in the first text is expected as a backslash and an n, which keeps each failure on
  // one line.
  const GwTrafficRunResult failed =
      PairResult("m2", "m3", {ConfigureStatus({{2, "no carrier\nexit 1"}}), ConfigureStatus({{1, "a"}, {3, "b"}})});
  // Its status is left empty, because the error alone decides the outcome and supplies the second
  // line.
  const GwTrafficRunResult broken =
      PairResult("m4", "m5", {}, StatusError(grpc::Status(grpc::StatusCode::UNAVAILABLE, "Agent m4: down")));
  // A completed pair whose statuses succeed does not pass with an error.
  const GwTrafficRunResult late = PairResult("m6", "m7", {ok, ok}, Error("timed out after 11000ms"));

  struct Case {
    const char* name;
    std::vector<GwTrafficRunResult> results;
    Expected record;
  };
  // The row without results expects the passed summary, as there is no failed pair. In the last
  // row both pairs fail on their errors, giving counts 0 and 2 and two lines for each pair.
  const Case kCases[] = {
      {"none", {}, {"GW Traffic test passed", 0, 0, {}}},
      {"passed", {passed, passed}, {"GW Traffic test passed", 2, 0, {}}},
      {"failed QCUs of both agents",
       {passed, failed},
       {"GW Traffic test failed",
        1,
        1,
        {"Failed gwtraffic test for m2:1 -- m3:2", "m2 - QCU 2: configure: non-zero exit: no carrier\\nexit 1",
         "m3 - QCU 1: configure: non-zero exit: a", "m3 - QCU 3: configure: non-zero exit: b"}}},
      {"errors",
       {broken, late},
       {"GW Traffic test failed",
        0,
        2,
        {"Error during gwtraffic test for m4:1 -- m5:2", "rpc error: code = Unavailable desc = Agent m4: down",
         "Error during gwtraffic test for m6:1 -- m7:2", "timed out after 11000ms"}}},
  };
  for (const Case& c : kCases) ExpectRecord(GwTrafficTestRecord(c.results), c.record, c.name);
}

// Makes a link whose x end is always up, so y_up alone decides whether the connection shows a down
// end.
fabric::GatewayLinkConnectionStatus GwConnection(const std::string& x, const std::string& y, bool y_up) {
  auto end = [](const std::string& agent, const std::string& link, bool up) {
    fabric::GatewayLinkPortStatus status{
        {AgentDetails::New(AgentID(agent), Platform::QCUMP2, {}, "").details, link, nullptr, true}, {}};
    // A down end simply keeps the default status, which the expected text shows as "(down)".
    if (up) status.status.set_ready(yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP);
    return status;
  };
  // The link names L0 and L1 appear as ports 1 and 2 in the expected texts.
  return {end(x, "L0", true), end(y, "L1", y_up)};
}

TEST(TestResultRecordsTest, GatewayAndSyncLinkRecordsListTheFailedLinks) {
  const fabric::SyncLink sync_ab{{AgentID("a"), yorngrpc::N0}, {AgentID("b"), yorngrpc::S0}};
  // The expected text "b:8 -- 5:c" shows E1 as 8 and W1 as 5, each next to its own agent.
  const fabric::SyncLink sync_bc{{AgentID("b"), yorngrpc::E1}, {AgentID("c"), yorngrpc::W1}};
  // Passed links raise the count but leave the errors empty.
  ExpectRecord(SyncLinkTestRecord({}, {sync_ab, sync_bc}), {"Sync Link test passed", 2, 0, {}}, "sync passed");
  // Only the failed link is listed; sync_ab shows up just as the passed count of 1.
  ExpectRecord(SyncLinkTestRecord({sync_bc}, {sync_ab}), {"Failed Sync Links:", 1, 1, {"b:8 -- 5:c"}}, "sync failed");

  const auto gw_up = GwConnection("a", "b", true);
  const auto gw_down = GwConnection("b", "c", false);
  ExpectRecord(GwLinkTestRecord({}, {}), {"GW Link test skipped", 0, 0, {}}, "gw skipped");
  ExpectRecord(GwLinkTestRecord({}, {gw_up}), {"GW Link test passed", 1, 0, {}}, "gw passed");
  // The same failed link is given twice on purpose of the count: duplicates are not merged, so
  // num_failed is 2 and the line appears twice.
  ExpectRecord(GwLinkTestRecord({gw_down, gw_down}, {gw_up}),
               {"Failed GW Links:", 1, 2, {"(up) b:1 -- 2:c (down)", "(up) b:1 -- 2:c (down)"}}, "gw failed");
}

}  // namespace
}  // namespace qavo
