// The test cluster command against a controller of the client API served
// in the test: the request each mode sends, the failure texts of each
// mode, the results as table and JSON, and the synchronous run's polling,
// its stop requests on the user's interrupts and its end.
#include "cli/test_cluster/test_cluster_command.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli/client/simple_client.h"
#include "cli/test_cluster/test_cluster_run.h"
#include "qavoadmin.pb.h"
#include "testing/cli/tool_run_testing.h"
#include "testing/process/temp_folder_testing.h"
#include "testing/process/wait_until_testing.h"

namespace qavo::cli::test_cluster_command_tests {
namespace {

using namespace std::chrono_literals;

// The full method paths under which the fake controller files replies, errors and recorded calls;
// Methods() gives the short names instead.
constexpr char kStart[] = QAVO_RPC_METHOD_PATH(AdminService, TestClusterStart);
constexpr char kStop[] = QAVO_RPC_METHOD_PATH(AdminService, TestClusterStop);
constexpr char kStatus[] = QAVO_RPC_METHOD_PATH(AdminService, TestClusterStatus);

// Sets no test entries; AddTest appends them. Used as it is, the reply stands for a run without
// results.
yorngrpc::TestClusterStatusReply Status(yorngrpc::TestClusterState state, const std::string& cluster = "c1") {
  yorngrpc::TestClusterStatusReply reply;
  reply.set_cluster_id(cluster);
  reply.set_test_state(state);
  return reply;
}

// `type` is an int so that a number outside the named values can be sent, as 42 is below.
void AddTest(yorngrpc::TestClusterStatusReply& reply, int type, double duration, std::uint32_t passed,
             std::uint32_t failed, const std::string& summary, std::vector<std::string> errors = {}) {
  yorngrpc::TestClusterReply& test = *reply.add_test_cluster_reply();
  test.set_test(static_cast<yorngrpc::TestClusterType>(type));
  test.set_duration(duration);
  // Derived from the count so that the two cannot disagree. The command judges a test by its
  // failed count and does not read this flag.
  test.set_passed(failed == 0);
  yorngrpc::TestClusterResult& result = *test.mutable_result();
  result.set_summary(summary);
  result.set_num_passed(passed);
  result.set_num_failed(failed);
  for (std::string& error : errors) result.add_errors(std::move(error));
}

// A finished run of three tests, one of which failed a check.
yorngrpc::TestClusterStatusReply FinishedWithAFailure(const std::string& cluster = "c1") {
  // In the table the first test's 12.346 becomes 12.35s, its 3 passed and 1 failed checks become
  // 3/4, and its error takes a row of its own with the first three cells blank.
  yorngrpc::TestClusterStatusReply reply = Status(yorngrpc::TCS_FINISHED, cluster);
  AddTest(reply, yorngrpc::TCT_QCUCL_CABLING, 12.346, 3, 1, "1 cable unplugged", {"agent a1: OSFP 3 unplugged"});
  AddTest(reply, yorngrpc::TCT_VERSIONS, 0.5, 2, 0, "all versions match");
  // A type number without a name is shown as `undefined`. Its zero checks read 0/0 and do not
  // count as a failure.
  AddTest(reply, 42, 0, 0, 0, "");
  return reply;
}

// The separator rows count in the first column's width.
constexpr std::string_view kFailureTable =
    " Test Type   | Duration | Passed | Summary                   \n"
    "--------------------------------------------------------------\n"
    " Cabling     | 12.35s   | 3/4    | 1 cable unplugged         \n"
    "             |          |        | agent a1: OSFP 3 unplugged\n"
    " Version     | 0.50s    | 2/2    | all versions match        \n"
    " undefined   | 0.00s    | 0/0    |                           \n"
    "--------------------------------------------------------------\n";

// No check failed, so a command that shows this reply ends with status 0.
yorngrpc::TestClusterStatusReply FinishedAndPassed() {
  yorngrpc::TestClusterStatusReply reply = Status(yorngrpc::TCS_FINISHED);
  AddTest(reply, yorngrpc::TCT_PFC_SETTINGS, 1.004, 4, 0, "PFC settings as expected");
  return reply;
}

// The duration 1.004 is rounded to 1.00s, and 4 passed with 0 failed checks give 4/4.
constexpr std::string_view kPassedOutput =
    "Showing test results for cluster c1\n"
    " Test Type    | Duration | Passed | Summary                 \n"
    "-------------------------------------------------------------\n"
    " PFC-settings | 1.00s    | 4/4    | PFC settings as expected\n"
    "-------------------------------------------------------------\n";

// Runs the tool through Admin() against the fake controller. Start and stop succeed with empty
// replies unless a test overrides them; a test that gets as far as the status call sets that reply
// itself.
class TestClusterCommandTest : public test::FakeControllerToolTest {
 protected:
  TestClusterCommandTest() {
    controller_.SetReply(kStart, yorngrpc::TestClusterStartReply());
    controller_.SetReply(kStop, yorngrpc::TestClusterStopReply());
  }

  // The tests of the last start request.
  std::vector<int> StartedTests() const {
    // Kept in a local so that both iterators below belong to the same message. Protobuf holds a
    // repeated enum as ints, hence the element type.
    const auto request = controller_.LastRequest<yorngrpc::TestClusterStartRequest>(kStart);
    return {request.test_cluster_type().begin(), request.test_cluster_type().end()};
  }
};

// The first and third cases give the switches out of order, so the expected lists show that the
// table's order counts. The empty case must send an empty list, and `--training` must send the
// same value as `--qculink`.
TEST_F(TestClusterCommandTest, StartSendsTheSelectedTestsInTheFixedOrder) {
  using namespace yorngrpc;  // NOLINT(google-build-using-namespace): the values read as a table
  const struct Case {
    std::vector<std::string> switches;
    std::vector<int> tests;
  } cases[] = {
      {{"--traffic", "--sync"}, {TCT_SYNC_LINK, TCT_TRAFFIC}},
      {{}, {}},
      {{"--pfc-settings", "--cabling", "--versions", "--gwlink", "--gwtraffic", "--traffic", "--qculink", "--sync"},
       {TCT_SYNC_LINK, TCT_LINK_TRAINING, TCT_TRAFFIC, TCT_GW_TRAFFIC, TCT_GW_LINK, TCT_VERSIONS, TCT_QCUCL_CABLING,
        TCT_PFC_SETTINGS}},
      {{"--training"}, {TCT_LINK_TRAINING}},
      // --start wins over the other modes.
      {{"--stop", "--status", "--versions"}, {TCT_VERSIONS}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"test", "cluster", "c%1", "--start"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const test::ToolRun run = Admin(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // Methods() must cover the latest run alone for this to hold, or the second case would see two
    // starts.
    EXPECT_EQ(Methods(), std::vector<std::string>{"TestClusterStart"});
    EXPECT_EQ(StartedTests(), c.tests) << testing::PrintToString(c.switches);
    // The percent sign has to reach the controller unchanged, which shows that the name is not
    // treated as a format or an escape.
    EXPECT_EQ(controller_.LastRequest<yorngrpc::TestClusterStartRequest>(kStart).cluster_id(), "c%1");
  }
}

// `--status` comes first on the command line, so the outcome shows that precedence lies in the
// command's own checks and not in the order of the switches. The single recorded call proves that
// no status was asked for.
TEST_F(TestClusterCommandTest, StopWinsOverStatusAndNeedsNoArgument) {
  const test::ToolRun run = Admin({"test", "cluster", "--status", "--stop"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Methods(), std::vector<std::string>{"TestClusterStop"});
}

// The controller's texts carry no final period; the printed line adds it along with the command,
// the mode and `failed:`. In the last case the start succeeds and the status call fails, so the
// error comes out of the wait and is still worded for the synchronous run.
TEST_F(TestClusterCommandTest, EachModeFailsWithItsOwnWords) {
  const struct Case {
    std::vector<std::string> args;
    std::string method;  // empty: no controller error
    std::string controller_error;
    std::string err;
  } cases[] = {
      {{"test", "cluster"},
       "",
       "",
       "test (cluster): failed: please provide the ID of the cluster to run the test to.\n"},
      {{"test", "cluster", "--start"},
       "",
       "",
       "test cluster (start): failed: please provide the ID of the cluster to run the test to.\n"},
      {{"test", "cluster", "c1", "--start"},
       kStart,
       "a test is running. Cannot start new test",
       "test cluster (start): failed: a test is running. Cannot start new test.\n"},
      {{"test", "cluster", "c1"},
       kStart,
       "cluster \"c1\" not found",
       "test (cluster): failed: cluster \"c1\" not found.\n"},
      {{"test", "cluster", "--stop"},
       kStop,
       "no test is running. Nothing to stop",
       "test cluster (stop): failed: no test is running. Nothing to stop.\n"},
      {{"test", "cluster", "--status"},
       kStatus,
       "no test results found",
       "test cluster (status): failed: no test results found.\n"},
      {{"test", "cluster", "c1"}, kStatus, "the run failed", "test (cluster): failed: the run failed.\n"},
  };
  for (const Case& c : cases) {
    // Puts the good replies back before each case. Without this the start error of the earlier
    // cases would still be in place when the last case needs a start that succeeds.
    controller_.SetReply(kStart, yorngrpc::TestClusterStartReply());
    controller_.SetReply(kStatus, FinishedAndPassed());
    if (!c.method.empty()) controller_.SetError(c.method, Error(c.controller_error));
    const test::ToolRun run = Admin(c.args);
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    // A missing cluster name is found by the tool itself, before it sends a request.
    if (c.method.empty()) {
      EXPECT_TRUE(Methods().empty()) << c.err;
    }
  }
}

// The `%d` in the name would be altered if the message went through printf-style formatting, so
// the cases show that the name is joined in as plain text. Both states end with status 1 and
// nothing on the output.
TEST_F(TestClusterCommandTest, StatusWithoutResultsNamesTheClusterVerbatim) {
  const struct Case {
    yorngrpc::TestClusterState state;
    std::string err;
  } cases[] = {
      {yorngrpc::TCS_RUNNING,
       "test cluster (status): failed: no results available. Test in cluster c%d is in progress.\n"},
      {yorngrpc::TCS_STOPPED,
       "test cluster (status): failed: no results available. Last test in cluster c%d was stopped.\n"},
  };
  for (const Case& c : cases) {
    controller_.SetReply(kStatus, Status(c.state, "c%d"));
    const test::ToolRun run = Admin({"test", "cluster", "--status"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// The results are printed before the failure is returned, so a run with a failed test gives both:
// the table on the output and the error with status 1.
TEST_F(TestClusterCommandTest, StatusShowsATableAndFailsWhenATestFailed) {
  controller_.SetReply(kStatus, FinishedWithAFailure("c%1"));
  const test::ToolRun run = Admin({"test", "cluster", "--status"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Showing test results for cluster c%1\n" + std::string(kFailureTable));
  EXPECT_EQ(run.err, "test cluster (status): failed: Some tests failed.\n");
  EXPECT_EQ(Methods(), std::vector<std::string>{"TestClusterStatus"});

  controller_.SetReply(kStatus, FinishedAndPassed());
  // `-q` must not hold back the table, which is what the user asked for.
  const test::ToolRun passed = Admin({"-q", "test", "cluster", "--status"});
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_EQ(passed.out, kPassedOutput);
}

// The duration stays 12.346 where the table would show 12.35s. Angle brackets come out as Unicode
// escapes, and a test without errors has null for `Errors` rather than an empty array. A failed
// check gives status 1 here just as with the table.
TEST_F(TestClusterCommandTest, StatusInJsonKeepsTheDurationAsReceived) {
  yorngrpc::TestClusterStatusReply reply = Status(yorngrpc::TCS_FINISHED);
  AddTest(reply, yorngrpc::TCT_QCUCL_CABLING, 12.346, 3, 1, "1 <unplugged>", {"agent a1: OSFP 3 unplugged"});
  AddTest(reply, yorngrpc::TCT_VERSIONS, 0.5, 2, 0, "ok");
  controller_.SetReply(kStatus, reply);
  const test::ToolRun run = Admin({"test", "cluster", "--status", "--showjson"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "{\n"
            "\t\"ClusterID\": \"c1\",\n"
            "\t\"TestResults\": [\n"
            "\t\t{\n"
            "\t\t\t\"TestType\": \"Cabling\",\n"
            "\t\t\t\"Duration\": 12.346,\n"
            "\t\t\t\"Summary\": \"1 \\u003cunplugged\\u003e\",\n"
            "\t\t\t\"NumPassed\": 3,\n"
            "\t\t\t\"NumFailed\": 1,\n"
            "\t\t\t\"Errors\": [\n"
            "\t\t\t\t\"agent a1: OSFP 3 unplugged\"\n"
            "\t\t\t]\n"
            "\t\t},\n"
            "\t\t{\n"
            "\t\t\t\"TestType\": \"Version\",\n"
            "\t\t\t\"Duration\": 0.5,\n"
            "\t\t\t\"Summary\": \"ok\",\n"
            "\t\t\t\"NumPassed\": 2,\n"
            "\t\t\t\"NumFailed\": 0,\n"
            "\t\t\t\"Errors\": null\n"
            "\t\t}\n"
            "\t]\n"
            "}\n");
  EXPECT_EQ(run.err, "test cluster (status): failed: Some tests failed.\n");

  // The undefined state is neither running nor stopped, so the status mode shows it as results.
  // With no tests in the reply, `TestResults` is an empty array and not null, and the command
  // succeeds because nothing failed.
  controller_.SetReply(kStatus, Status(yorngrpc::TCS_UNDEFINED));
  const test::ToolRun empty = Admin({"test", "cluster", "--status", "--showjson"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "{\n\t\"ClusterID\": \"c1\",\n\t\"TestResults\": []\n}\n");
}

TEST_F(TestClusterCommandTest, ASynchronousRunShowsTheResultsOfAFinishedRun) {
  controller_.SetReply(kStatus, FinishedAndPassed());
  const test::ToolRun run = Admin({"test", "cluster", "c1", "--pfc-settings"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kPassedOutput);
  // One finished run takes two status calls: the first ends the wait, the second fetches the
  // results that are shown.
  EXPECT_EQ(Methods(), (std::vector<std::string>{"TestClusterStart", "TestClusterStatus", "TestClusterStatus"}));
  EXPECT_EQ(StartedTests(), std::vector<int>{yorngrpc::TCT_PFC_SETTINGS});

  // The output is the same table as in the status mode, while the error is worded `test
  // (cluster)`.
  controller_.SetReply(kStatus, FinishedWithAFailure());
  const test::ToolRun failed = Admin({"test", "cluster", "c1"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "Showing test results for cluster c1\n" + std::string(kFailureTable));
  EXPECT_EQ(failed.err, "test (cluster): failed: Some tests failed.\n");
}

// An undefined state ends the synchronous run just like a stopped one, whereas the status mode
// shows it as an empty result list. An interrupted run is no failure, so the status is 0, and
// without results to show there is no second status call.
TEST_F(TestClusterCommandTest, AStoppedSynchronousRunIsInterruptedEvenWhenQuiet) {
  for (const yorngrpc::TestClusterState state : {yorngrpc::TCS_STOPPED, yorngrpc::TCS_UNDEFINED}) {
    controller_.SetReply(kStatus, Status(state));
    const test::ToolRun run = Admin({"-q", "test", "cluster", "c1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "test interrupted\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Methods(), (std::vector<std::string>{"TestClusterStart", "TestClusterStatus"}));
  }
}

// The synchronous run called directly, with a short poll period.
class SynchronousTestRunTest : public testing::Test {
 protected:
  SynchronousTestRunTest() {
    auto client = std::make_unique<SimpleClient>("unix://" + (folder_ / "qavo-server.sock"), SimpleClientConfig{});
    // ASSERT_TRUE cannot be used in a constructor, because it returns from the enclosing function.
    // A failed dial is therefore recorded and the test goes on.
    EXPECT_TRUE(client->Dial());
    config_.client = std::move(client);
    // The limit counts from here and covers the calls made with this context, so a run that does
    // not end by itself meets an error instead of polling forever.
    config_.ctx = Context::Background().WithTimeout(60s);
    controller_.SetReply(kStart, yorngrpc::TestClusterStartReply());
    controller_.SetReply(kStop, yorngrpc::TestClusterStopReply());
  }

  // The single test type is fixed because these tests look at the waiting, not at the selection of
  // tests.
  Result<void> Run() {
    const std::vector<std::string> args = {"c1"};
    return RunSynchronousTest(config_, args, {yorngrpc::TCT_VERSIONS}, TestClusterWaitTimings{1ms});
  }

  // The helper thread below polls this while Run() is still calling the controller.
  std::size_t CallsOf(std::string_view method) const { return controller_.CallsOf(method).size(); }

  // The order of these members matters, as they are constructed from top to bottom: the folder has
  // to exist before the controller opens its socket there, and the streams before `config_` is
  // given them. The constructor's body runs last, when the controller can already be dialled.
  // Destruction goes the other way, so the client in `config_` goes before the controller and the
  // folder goes last.
  test::TempFolder folder_;
  test::FakeController controller_{test::FakeControllerOptions::OnSocket(folder_ / "qavo-server.sock")};
  std::ostringstream out_;
  std::ostringstream err_;
  CmdConfigs config_{CliType::ADMIN, out_, err_};
};

TEST_F(SynchronousTestRunTest, PollsWhileTheRunGoesOnThenFetchesTheResultsOnceMore) {
  // One reply for each status call: two running, one finished, then the one with the results. The
  // third reply holds no tests, so the expected output can come only from the fourth, which proves
  // that the results are fetched anew. That makes 2 + 1 + 1 = 4 calls.
  controller_.SetReplies(kStatus, std::vector{Status(yorngrpc::TCS_RUNNING), Status(yorngrpc::TCS_RUNNING),
                                              Status(yorngrpc::TCS_FINISHED), FinishedAndPassed()});
  ASSERT_TRUE(Run());
  EXPECT_EQ(out_.str(), kPassedOutput);
  EXPECT_EQ(CallsOf(kStatus), 4u);
  EXPECT_EQ(CallsOf(kStop), 0u);
}

// The second signal checks that the run still listens after its first stop request, when the
// controller goes on reporting a running test. Using SIGINT and then SIGTERM shows that both are
// treated alike.
TEST_F(SynchronousTestRunTest, EachInterruptAsksTheControllerToStopUntilTheRunHasStopped) {
  // The run goes on until the controller has been asked to stop twice.
  using Reply = Result<std::shared_ptr<google::protobuf::Message>>;
  // Atomic because the stop and status handlers may run on different threads of the controller.
  // They hold it by reference and stay installed in `controller_`, so no call may reach them once
  // this body has returned.
  std::atomic<int> stops = 0;
  controller_.SetHandler(kStop, [&stops](const google::protobuf::Message&) -> Reply {
    ++stops;
    return std::make_shared<yorngrpc::TestClusterStopReply>();
  });
  controller_.SetHandler(kStatus, [&stops](const google::protobuf::Message&) -> Reply {
    // After the first stop the count is 1 and the run is still reported as running; only the
    // second makes it stopped. The run therefore cannot end before both signals have been sent.
    return std::make_shared<yorngrpc::TestClusterStatusReply>(
        Status(stops >= 2 ? yorngrpc::TCS_STOPPED : yorngrpc::TCS_RUNNING));
  });
  // The null new action makes this a pure query. It is done before Run(), so that it records the
  // handling the run has to give back.
  struct sigaction before{};
  ::sigaction(SIGINT, nullptr, &before);
  // Run() blocks the test's own thread, so the signals have to come from another one. They are
  // sent to the process as a whole, as a user's would be.
  std::thread user([&] {
    // The second status call shows that the run is already waiting. A signal sent before the run
    // catches it would have its default effect and end the test process. If this wait fails,
    // ASSERT_TRUE leaves only the lambda.
    ASSERT_TRUE(test::WaitUntil([&] { return CallsOf(kStatus) >= 2; }, 30s));
    ::kill(::getpid(), SIGINT);
    // Waits for the first stop request to arrive before sending another signal. The watcher's
    // queue has one place, so two signals in quick succession could end up as a single request.
    ASSERT_TRUE(test::WaitUntil([&] { return CallsOf(kStop) == 1; }, 30s));
    ::kill(::getpid(), SIGTERM);
  });
  const Result<void> ran = Run();
  // Joined before the first assertion on the result, since a failed ASSERT_TRUE returns from the
  // test and destroying a thread that is still joinable terminates the process.
  user.join();
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_EQ(out_.str(), "test interrupted\n");
  EXPECT_EQ(CallsOf(kStop), 2u);
  EXPECT_EQ(err_.str(), "");

  // After the run the signals have their former effect again.
  struct sigaction after{};
  ::sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace qavo::cli::test_cluster_command_tests
