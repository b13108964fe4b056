// qavo-admin as a process: the administrator's commands on agents,
// clusters, allocations and discovery, first against a controller of the
// client API served by the test (for what only a whole process shows: its
// standard input and its exit), then against qavo-server and a simulated
// fleet.
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qavoadmin.pb.h"
#include "rpc/method_table.h"
#include "server_fixture_testing.h"
#include "testing/cluster_option_testing.h"
#include "testing/fake_controller_testing.h"
#include "testing/file_testing.h"

namespace qavo::test {
namespace {

class AdminCommandsFixture : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    std::filesystem::create_directory(home());
  }

  std::filesystem::path home() const { return work().parent_path() / "home"; }

  // Runs qavo-admin in the working folder with `input` as its standard
  // input and nothing in its environment but HOME and USER.
  RunResult RunAdmin(const std::vector<std::string>& args, const std::string& input = "") {
    const std::filesystem::path out = work().parent_path() / "out";
    const std::filesystem::path input_file = out / ("admin-" + std::to_string(++runs_) + ".stdin");
    WriteFile(input_file, input);
    std::vector<std::string> line = {"-c",   "exec \"$@\" < \"$0\"", input_file.string(), "/usr/bin/env", "-i",
                                     "-C",   work().string(),       "HOME=" + home().string(), "USER=tester",
                                     QAVO_ADMIN_PROGRAM};
    line.insert(line.end(), args.begin(), args.end());
    ProgramProcess process("/bin/sh", line, out / ("admin-" + std::to_string(runs_)));
    const std::optional<int> status = process.WaitFor(kProgramLimit);
    EXPECT_TRUE(status.has_value()) << "qavo-admin did not end: " << testing::PrintToString(args);
    RunResult result{.status = -1, .out = process.Stdout(), .err = process.Stderr()};
    if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
    return result;
  }

 private:
  int runs_ = 0;
};

class AdminCommandsAgainstFakeTest : public AdminCommandsFixture {
 protected:
  void SetUp() override {
    AdminCommandsFixture::SetUp();
    controller_ = std::make_unique<FakeController>(FakeControllerOptions::OnSocket((work() / "qavo-server.sock").string()));
    ASSERT_TRUE(controller_->started());
    yorngrpc::ListDiscoveredClustersReply options;
    *options.add_options() =
        MakeClusterOption(yorngrpc::QCULD_TT_MESH, yorngrpc::GWLD_TT_LOOPED, {{"a1", "a2"}, {"b1", "b2"}});
    controller_->SetReply(QAVO_RPC_METHOD_PATH(AdminService, ListDiscoveredClusters), options);
  }
  void TearDown() override {
    controller_.reset();
    AdminCommandsFixture::TearDown();
  }

  // The methods called, the version query left out.
  std::vector<std::string> Methods() const {
    std::vector<std::string> methods;
    for (const RecordedCall& call : controller_->Calls()) {
      if (!call.method.starts_with("/yorngrpc.VersionService/")) methods.push_back(call.method);
    }
    return methods;
  }

  std::unique_ptr<FakeController> controller_;
};

TEST_F(AdminCommandsAgainstFakeTest, ARefusedCreationInJsonModeEndsWithTheRecordAndStatusOne) {
  controller_->SetError(QAVO_RPC_METHOD_PATH(AdminService, CreateCluster), Error("agent a2 is in cluster c0"));
  const RunResult run = RunAdmin({"discover", "cluster", "--auto-create", "-n", "c1", "--showjson"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "NOTE: No agents provided, assuming all agents\n\n");
  EXPECT_TRUE(run.out.starts_with("{\n\t\"Name\": \"c1\",\n\t\"Cluster\": {\n\t\t\"qcu_link_domains\": [\n")) << run.out;
  EXPECT_TRUE(run.out.ends_with("\t\"Created\": false,\n\t\"CreatedOut\": \"\",\n\t\"Err\": \"agent a2 is in cluster "
                                "c0\"\n}\n"))
      << run.out;
}

TEST_F(AdminCommandsAgainstFakeTest, TheQuestionEndsWithTheInput) {
  const RunResult run = RunAdmin({"discover", "cluster", "--add", "0", "-n", "c1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.ends_with("Do you wish to create the specified cluster? (Y/n) ")) << run.out;
  EXPECT_EQ(run.err,
            "NOTE: No agents provided, assuming all agents\n\n"
            "discover cluster: failed: no answer: end of input.\n");
  EXPECT_EQ(Methods(), std::vector<std::string>{QAVO_RPC_METHOD_PATH(AdminService, ListDiscoveredClusters)});
}

TEST_F(AdminCommandsAgainstFakeTest, OptionsThatExcludeEachOtherAreRefusedBeforeAnyCall) {
  const RunResult run = RunAdmin({"create", "allocation", "x", "--agents", "a1,a2", "--size", "8"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "flag --agents is mutually exclusive with flag --size.\n");
  EXPECT_TRUE(Methods().empty());
}

}  // namespace
}  // namespace qavo::test
