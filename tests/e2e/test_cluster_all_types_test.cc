// The administrator's test cluster command as a process, with the server's
// own waits, against qavo-server as a process in front of a healthy fleet of
// two looped QCU-link domains of two machines each, served by yorn-sim as a
// process and switched out of fake discovery mode: the default run of every
// test, and the traffic test alone.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "partition_api_testing.h"
#include "test_cluster_table_testing.h"
#include "tool_process_testing.h"

namespace qavo::test {
namespace {

// How long a synchronous run may take before the test gives up on it: the
// link tests alone wait over half a minute for the gateway links.
constexpr std::chrono::minutes kRunLimit{6};

class TestClusterAllTypesTest : public PartitionApiFixture {
 protected:
  void SetUp() override {
    PartitionApiFixture::SetUp();
    InitStorage();
    ASSERT_NO_FATAL_FAILURE(StartFleet({"--domains", "2", "--machines-per-domain", "2"}, false));
    ASSERT_NO_FATAL_FAILURE(LeaveFakeDiscoveryMode());
    ASSERT_NO_FATAL_FAILURE(StartController());
    ASSERT_NO_FATAL_FAILURE(RegisterFleet(2));
    std::filesystem::create_directory(home());
  }

  std::filesystem::path home() const { return work().parent_path() / "home"; }

  // Runs `qavo-admin test cluster c1` with `options` to its end and prints
  // how long it took, under `label`.
  RunResult TestCluster(const std::vector<std::string>& options, const std::string& label) {
    std::vector<std::string> args{"test", "cluster", "c1"};
    args.insert(args.end(), options.begin(), options.end());
    const auto started_at = std::chrono::steady_clock::now();
    const RunResult run =
        RunToolProcess(QAVO_ADMIN_PROGRAM, args, work(), home(), work().parent_path() / "out" / "tool", kRunLimit);
    const auto took = std::chrono::steady_clock::now() - started_at;
    std::cout << label << " of a 2x2 cluster took " << std::chrono::duration<double>(took).count() << " s\n";
    return run;
  }

  // Expects `run` to have passed and shown `table`, durations masked.
  static void ExpectPassed(const RunResult& run, const std::string& table) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(MaskDurations(run.out), table) << run.out;
  }
};

TEST_F(TestClusterAllTypesTest, TheDefaultRunPassesItsSevenTests) {
  const RunResult run = TestCluster({}, "the default test run");
  // Every test but the PFC settings test, each after those it builds on.
  ExpectPassed(run,
               "Showing test results for cluster c1\n"
               " Test Type   | Duration | Passed | Summary                              \n"
               "-------------------------------------------------------------------------\n"
               " Cabling     | N.NNs    | 12/12  | All cables connected as expected     \n"
               " GW-Link     | N.NNs    | 4/4    | GW Link test passed                  \n"
               " Sync-Link   | N.NNs    | 8/8    | Sync Link test passed                \n"
               " QCU-Link    | N.NNs    | 72/72  | All Links Passed                     \n"
               " Traffic     | N.NNs    | 2/2    | Traffic test passed                  \n"
               " Version     | N.NNs    | 8/8    | All component versions are consistent\n"
               " GW Traffic  | N.NNs    | 4/4    | GW Traffic test passed               \n"
               "-------------------------------------------------------------------------\n");
}

TEST_F(TestClusterAllTypesTest, TheTrafficTestAlonePasses) {
  const RunResult run = TestCluster({"--traffic"}, "the traffic test");
  // Alone: the tests it builds on are not added.
  ExpectPassed(run,
               "Showing test results for cluster c1\n"
               " Test Type   | Duration | Passed | Summary            \n"
               "-------------------------------------------------------\n"
               " Traffic     | N.NNs    | 2/2    | Traffic test passed\n"
               "-------------------------------------------------------\n");
}

}  // namespace
}  // namespace qavo::test
