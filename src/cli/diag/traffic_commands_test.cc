// The diag traffic commands and the diag group itself against a
// diagnostics service served in the test.
#include "cli/diag/traffic_commands.h"

#include <gtest/gtest.h>

#include "qavodiag.pb.h"
#include "testing/cli/tool_run_testing.h"
#include "testing/model/proto_testing.h"
#include "testing/process/env_var_testing.h"

namespace qavo::cli {
namespace {

using fabric_testing::ExpectSameMessage;
using fabric_testing::ParseText;
using test::RunAdmin;
using test::RunTool;
using test::ToolRun;

// These paths serve both as keys for the prepared answers and as the values expected from
// MethodsCalled().
constexpr auto kRun = QAVO_RPC_METHOD_PATH(DiagService, RunTraffic);
constexpr auto kBegin = QAVO_RPC_METHOD_PATH(DiagService, BeginTraffic);
constexpr auto kStatus = QAVO_RPC_METHOD_PATH(DiagService, GetTrafficStatus);
constexpr auto kStop = QAVO_RPC_METHOD_PATH(DiagService, StopTraffic);

// The two counts are chosen to show which threshold is in force: without one in the environment
// only 400 is counted, with a threshold of 100 both are. Only the first QCU carries a measurement,
// so a single measurements heading is expected.
constexpr std::string_view kCompleted = R"pb(
  status {
    qcus {
      state: SUCCESS
      link_stats { link_id: "2A" corrected_error_count: 150 }
      stats { measurement: "bandwidth" value: "12.5" }
    }
    qcus {
      state: SUCCESS
      link_stats { link_id: "0B" corrected_error_count: 400 }
    }
  }
)pb";

class TrafficCommandsTest : public test::FakeControllerToolTest {
 protected:
  // The summary depends on the environment of this process, so a value left in the caller's shell
  // could change the expected texts. Both variables are therefore held without a value during each
  // test.
  test::TestEnvVar threshold_{"TRAFFIC_ERROR_THRESHOLD", std::nullopt};
  test::TestEnvVar debug_{"OVERRIDE_LINK_TUNING_DEBUG", std::nullopt};
};

TEST_F(TrafficCommandsTest, RunAndStatusPrintTheSummaryJudgedHere) {
  controller_.SetReply(kRun, ParseText<yorngrpc::DiagRunTrafficReply>(std::string(kCompleted)));
  controller_.SetReply(kStatus, ParseText<yorngrpc::DiagGetTrafficStatusReply>(R"pb(
                         status {
                           qcus { state: RUNNING }
                           qcus { state: FAILED }
                           qcus {}
                         }
                       )pb"));

  // The summary stays plain text although --showjson is given.
  const ToolRun run = RunAdmin({"diag", "traffic", "run", "alloc1", "part1", "--showjson"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Completed\n  Corrected Errors: 400\n  Measurements [QCU 0]:\n    bandwidth: 12.5\n");
  {
    // The tool's own environment decides which errors count.
    const test::TestEnvVar threshold("TRAFFIC_ERROR_THRESHOLD", "100");
    // Both links now count: 150 + 400 = 550.
    EXPECT_EQ(RunAdmin({"diag", "traffic", "run", "alloc1", "part1"}).out,
              "Completed\n  Corrected Errors: 550\n  Measurements [QCU 0]:\n    bandwidth: 12.5\n");
  }
  // One failed QCU decides the verdict, although another is still running and a third has no
  // state. Only the failed one is listed, under its index 1. The exit status is 0 because the
  // query itself succeeded.
  const ToolRun status = RunAdmin({"diag", "traffic", "status", "alloc1", "part2"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, "Failed\n  QCU[1]: Failed\n");

  ExpectSameMessage(R"pb(allocation_id: "alloc1" partition_id: "part1")pb",
                    Requests<yorngrpc::DiagRunTrafficRequest>(kRun).at(0));
  ExpectSameMessage(R"pb(allocation_id: "alloc1" partition_id: "part2")pb",
                    Requests<yorngrpc::DiagGetTrafficStatusRequest>(kStatus).at(0));

  // A reply without any QCU reads as completed with a count of 0.
  controller_.SetReply(kStatus, yorngrpc::DiagGetTrafficStatusReply());
  EXPECT_EQ(RunAdmin({"diag", "traffic", "status", "a", "p"}).out, "Completed\n  Corrected Errors: 0\n");
}

TEST_F(TrafficCommandsTest, BeginAndStopSayNothingOnSuccess) {
  controller_.SetReply(kBegin, yorngrpc::DiagBeginTrafficReply());
  controller_.SetReply(kStop, yorngrpc::DiagStopTrafficReply());
  for (const char* word : {"begin", "stop"}) {
    const ToolRun run = RunAdmin({"diag", "traffic", word, "alloc1", "part1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
  }
  // The whole list is compared, so an extra, repeated or reordered call fails the test.
  EXPECT_EQ(MethodsCalled(), (std::vector<std::string>{kBegin, kStop}));
  ExpectSameMessage(R"pb(allocation_id: "alloc1" partition_id: "part1")pb",
                    Requests<yorngrpc::DiagStopTrafficRequest>(kStop).at(0));
}

TEST_F(TrafficCommandsTest, FailuresAreWrittenBare) {
  controller_.SetError(kRun, Error("begin: agent ag1: configure_traffic: unavailable"));
  controller_.SetError(kStatus, Error("partition \"p\" is not found").WithCode(grpc::StatusCode::NOT_FOUND));
  controller_.SetError(kStop, Error("agent ag1: stop_traffic: refused"));
  // The errors for run and stop are set without a code and are expected as their text alone, while
  // the one for status has a code and gets the rpc error prefix. No answer is set for begin, so
  // the Unimplemented error of the service itself is expected.
  const struct Case {
    std::string word;
    std::string err;
  } cases[] = {
      {"run", "begin: agent ag1: configure_traffic: unavailable\n"},
      {"status", "rpc error: code = NotFound desc = partition \"p\" is not found\n"},
      {"stop", "agent ag1: stop_traffic: refused\n"},
      {"begin", "rpc error: code = Unimplemented desc = method /yorngrpc.DiagService/BeginTraffic not implemented\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunAdmin({"diag", "traffic", c.word, "a", "p"});
    EXPECT_EQ(run.status, 1) << c.word;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// The argument check refuses the command before its action runs, so the service sees no traffic
// call. Unlike the failures of calls, this message starts with "Error: ".
TEST_F(TrafficCommandsTest, TwoArgumentsOrNoCall) {
  const ToolRun run = RunAdmin({"diag", "traffic", "run", "alloc1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("Error: accepts 2 arg(s), received 1\n")) << run.err;
  EXPECT_TRUE(MethodsCalled().empty());
}

TEST_F(TrafficCommandsTest, TheDiagGroupHintsAndItsGroupsShowHelp) {
  const std::string hint = "Specify a diagnostic operation. Use \"--help\" to list available commands.\n";
  // A bare diag and an unknown word below it end alike: the hint goes to the error stream, the
  // output stays empty and the status is 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"diag"}, std::vector<std::string>{"diag", "nothing"}}) {
    const ToolRun run = RunAdmin(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, hint);
  }
  // The hint follows the run's preparation, which met the controller.
  EXPECT_FALSE(controller_.Calls().empty());

  // The groups below diag print their help to the output instead of the hint. The expected usage
  // line takes only the first two words, so "diag get nothing" must show the usage of "diag get".
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"diag", "traffic"}, std::vector<std::string>{"diag", "get", "nothing"}}) {
    const ToolRun run = RunAdmin(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage:\n  qavo-admin " + args[0] + " " + args[1]), std::string::npos) << run.out;
  }

  // Hidden from the listing, and absent from the user tool.
  EXPECT_EQ(RunAdmin({"--help"}).out.find("diag"), std::string::npos);
  // The user tool fails with status 1 on the same word for which the administrator tool gives a
  // hint and status 0.
  const ToolRun user = RunTool(CliType::USER, {"diag"});
  EXPECT_EQ(user.status, 1);
  EXPECT_TRUE(user.err.starts_with("Error: unknown command \"diag\" for \"qavo\"\n")) << user.err;
  // This covers all runs of the test. MethodsCalled() is empty although Calls() is not, so it
  // leaves out the calls made by a run's preparation.
  EXPECT_TRUE(MethodsCalled().empty());
}

// No controller is served here, so the preparation fails first: its message takes the place of the
// hint, and the status is 1 instead of 0.
TEST(DiagGroupOfflineTest, AFailedPreparationComesBeforeTheHint) {
  const test::ToolSandbox sandbox;
  const ToolRun run = RunAdmin({"diag"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("server not running: ")) << run.err;
}

}  // namespace
}  // namespace qavo::cli
