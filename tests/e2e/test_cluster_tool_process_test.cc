// The administrator's test cluster command as a process against qavo-server
// as a process in front of a simulated fleet run by yorn-sim: a synchronous
// run and its table, the start, status and stop modes, a partition refused
// while a run goes on, and two interrupts that stop a synchronous run.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fleet_server_testing.h"
#include "test_cluster_table_testing.h"
#include "testing/process/wait_until_testing.h"
#include "tool_process_testing.h"

namespace qavo::test {
namespace {

// The agent call of the PFC settings test that a fault makes hang.
constexpr char kPfcStatus[] = "StatusService/GetPfcNetInterfaceStatus";

// One QCU-link domain of two machines stored as the server's agents and
// the cluster c1 of both.
class TestClusterToolProcessTest : public FleetServerFixture {
 protected:
  // The fleet must serve before the server starts, and the server must run before the cluster can
  // be created. Each step is a fatal assertion, so a failure ends the set-up there and the test
  // body is not run.
  void SetUp() override {
    FleetServerFixture::SetUp();
    std::filesystem::create_directory(home());
    ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "1", "--machines-per-domain", "2"}));
    server_ = StartServer({"--local-sock-only"});
    ASSERT_NE(server_, nullptr);
    // With the default allocation switched off, a test that needs an allocation creates its own,
    // as the modes test does with al1.
    const RunResult created =
        Admin({"create", "cluster", "c1", "--agents", "d0-m0,d0-m1", "--create-default-allocation=false"});
    ASSERT_EQ(created.status, 0) << created.out << created.err;
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the server may never have
    // been started.
    if (server_) {
      EXPECT_EQ(Stop(*server_), 0);
    }
    FleetServerFixture::TearDown();
  }

  std::filesystem::path home() const { return work().parent_path() / "home"; }

  // Blocks until the tool ends. Each call takes a fresh pair of output files, so an earlier run's
  // output is left alone.
  RunResult Admin(const std::vector<std::string>& args) {
    return RunToolProcess(QAVO_ADMIN_PROGRAM, args, work(), home(), NextOutput());
  }
  // Returns while the tool is still running, so that a test can send it signals; the caller owns
  // the process.
  std::unique_ptr<ProgramProcess> LaunchAdmin(const std::vector<std::string>& args) {
    return LaunchToolProcess(QAVO_ADMIN_PROGRAM, args, work(), home(), NextOutput());
  }

  // How many calls of `method` ("AdminService/TestClusterStop") the server
  // has logged.
  std::size_t LoggedCalls(const std::string& method) const {
    // Counts afresh from the server's whole output, so the result is a total since the server
    // started. A test interested in new calls has to take a baseline first.
    std::size_t calls = 0;
    for (const nlohmann::json& record : Records(server_->Stdout())) {
      // The record marks the beginning of a call: a counted call may still be in progress.
      if (record.value("ev", "") == method + " calling...") ++calls;
    }
    return calls;
  }
  // Compares with "at least", since several calls may be logged between two looks at the output.
  bool WaitForCalls(const std::string& method, std::size_t calls) const {
    return WaitUntil([&] { return LoggedCalls(method) >= calls; }, kProgramLimit);
  }

  // Makes `method` hang on the second machine until the call is cancelled.
  void HangOnSecondMachine(const std::string& method) const {
    const nlohmann::json rule = {{"machine", machine_ids_.at(1)}, {"method", method}, {"hang", true}};
    const HttpAnswer set = Control("POST", "/faults", rule.dump());
    ASSERT_EQ(set.status, 200) << set.body;
  }
  // The query names only the method, so a call to either machine satisfies the wait.
  bool WaitForAgentCall(const std::string& method) const {
    return WaitUntil(
        [&] {
          // Parsing without exceptions turns a malformed answer into a discarded value, which is
          // not an array, so the wait simply tries again.
          const nlohmann::json journal =
              nlohmann::json::parse(Control("GET", "/journal?method=" + method).body, nullptr, false);
          return journal.is_array() && !journal.empty();
        },
        kProgramLimit);
  }

  std::unique_ptr<ProgramProcess> server_;

 private:
  // The counter is raised before use: the first run writes under "tool-1", the next under
  // "tool-2", whether run to the end or only launched.
  std::filesystem::path NextOutput() { return work().parent_path() / "out" / ("tool-" + std::to_string(++runs_)); }

  int runs_ = 0;
};

// A failed test gives exit status 1 and a line on standard error, yet the full table still reaches
// standard output. Its rows do not follow the order of the options: --cabling comes first here,
// but Version heads the table.
TEST_F(TestClusterToolProcessTest, ASynchronousRunShowsItsResults) {
  // The generated machines report no PFC classes on their RDMA interface.
  const RunResult run = Admin({"test", "cluster", "c1", "--cabling", "--versions", "--pfc-settings"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "test (cluster): failed: Some tests failed.\n");
  // Masking keeps the cell width: a nine-character cell such as "3.41s" plus four spaces becomes
  // "N.NNs" plus four spaces. The 0/2 counts one failure for each of the two machines.
  EXPECT_EQ(MaskDurations(run.out),
            "Showing test results for cluster c1\n"
            " Test Type    | Duration | Passed | Summary                                                       \n"
            "---------------------------------------------------------------------------------------------------\n"
            " Version      | N.NNs    | 8/8    | All component versions are consistent                         \n"
            " Cabling      | N.NNs    | 4/4    | All cables connected as expected                              \n"
            " PFC-settings | N.NNs    | 0/2    | PFC settings not as expected:                                 \n"
            "              |          |        | d0-m0: {eth0: pfc classes: got [], expected [0 1 2 3 4 5 6 7]}\n"
            "              |          |        | d0-m1: {eth0: pfc classes: got [], expected [0 1 2 3 4 5 6 7]}\n"
            "---------------------------------------------------------------------------------------------------\n")
      << run.out;

  // Without the failing test the run succeeds.
  const RunResult passed = Admin({"-q", "test", "cluster", "c1", "--cabling"});
  EXPECT_EQ(passed.status, 0) << passed.err;
  // The -q option leaves the results table in place.
  EXPECT_EQ(MaskDurations(passed.out),
            "Showing test results for cluster c1\n"
            " Test Type   | Duration | Passed | Summary                         \n"
            "--------------------------------------------------------------------\n"
            " Cabling     | N.NNs    | 4/4    | All cables connected as expected\n"
            "--------------------------------------------------------------------\n")
      << passed.out;
}

TEST_F(TestClusterToolProcessTest, TheModesStartReadAndStopARunThatKeepsItsClusterMeanwhile) {
  // The hang has to be set before the run starts; it holds the run open while the other modes are
  // tried.
  ASSERT_NO_FATAL_FAILURE(HangOnSecondMachine(kPfcStatus));
  RunResult run = Admin({"test", "cluster", "c1", "--start", "--pfc-settings"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  ASSERT_TRUE(WaitForAgentCall(kPfcStatus));

  // Neither --status nor --stop names a cluster; the answer itself says that the test belongs to
  // c1.
  run = Admin({"test", "cluster", "--status"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "test cluster (status): failed: no results available. Test in cluster c1 is in progress.\n");
  run = Admin({"test", "cluster", "c1", "--start"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "test cluster (start): failed: a test is running. Cannot start new test.\n");

  // Creating an allocation is still accepted during the run. The partition of 4 is within its size
  // of 8, so the refusal below comes from the running test.
  ASSERT_EQ(Admin({"create", "allocation", "al1", "--cluster", "c1", "--size", "8"}).status, 0);
  run = Admin({"create", "partition", "p1", "--size", "4", "--allocation", "al1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "create partition (p1): failed: cluster \"c1\" is busy: a cluster test is running.\n");

  run = Admin({"test", "cluster", "--stop"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  // A successful --stop is not taken as the end of the run: the status is polled, with a new tool
  // process each time, until it reports the stop.
  ASSERT_TRUE(
      WaitUntil([&] { return Admin({"test", "cluster", "--status"}).err.find("was stopped") != std::string::npos; },
                kProgramLimit));
  run = Admin({"test", "cluster", "--status"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "test cluster (status): failed: no results available. Last test in cluster c1 was stopped.\n");
  // Stopping is not idempotent: once the run has ended, another --stop fails.
  run = Admin({"test", "cluster", "--stop"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "test cluster (stop): failed: no test is running. Nothing to stop.\n");
}

TEST_F(TestClusterToolProcessTest, TwoInterruptsStopASynchronousRunWhichEndsInterrupted) {
  ASSERT_NO_FATAL_FAILURE(HangOnSecondMachine(kPfcStatus));
  const std::unique_ptr<ProgramProcess> tool = LaunchAdmin({"test", "cluster", "c1", "--pfc-settings"});
  ASSERT_TRUE(WaitForAgentCall(kPfcStatus));
  // Right after a poll, so that both interrupts come well inside the pause
  // before the next one.
  const std::size_t polls = LoggedCalls("AdminService/TestClusterStatus");
  ASSERT_TRUE(WaitForCalls("AdminService/TestClusterStatus", polls + 1));
  tool->Signal(SIGINT);
  // The second interrupt waits until the first has reached the server. Two pending SIGINTs can
  // merge into one, and then only one stop call would be made.
  ASSERT_TRUE(WaitForCalls("AdminService/TestClusterStop", 1));
  tool->Signal(SIGINT);
  ASSERT_TRUE(WaitForCalls("AdminService/TestClusterStop", 2));

  const std::optional<int> status = tool->WaitFor(kProgramLimit);
  ASSERT_TRUE(status.has_value());
  // A tool killed by the signal would fail here; it has to catch both interrupts and exit by
  // itself.
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // An interrupted run prints this line alone, without a results table, and still exits with 0.
  EXPECT_EQ(tool->Stdout(), "test interrupted\n");
  EXPECT_EQ(tool->Stderr(), "");
  // The waits above accept more calls than asked for; this pins the total to one stop call per
  // interrupt.
  EXPECT_EQ(LoggedCalls("AdminService/TestClusterStop"), 2u);
}

}  // namespace
}  // namespace qavo::test
