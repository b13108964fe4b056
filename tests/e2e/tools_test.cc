// qavo-admin and qavo as processes, the way a new user first meets them: in
// an empty folder with an empty home folder and no other environment,
// without a controller and then with qavo-server running there.
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server_fixture_testing.h"

namespace qavo::test {
namespace {

class ToolsTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    std::filesystem::create_directory(home());
  }

  // The tools' home folder, empty: the server's is its working folder.
  std::filesystem::path home() const { return work().parent_path() / "home"; }

  // Runs `tool` in the working folder with nothing in its environment but
  // HOME and USER.
  RunResult RunTool(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> line = {"-i", "-C", work().string(), "HOME=" + home().string(), "USER=tester", tool};
    line.insert(line.end(), args.begin(), args.end());
    ProgramProcess process("/usr/bin/env", line, work().parent_path() / "out" / ("tool-" + std::to_string(++tool_runs_)));
    const std::optional<int> status = process.WaitFor(kProgramLimit);
    EXPECT_TRUE(status.has_value()) << tool << " did not end: " << testing::PrintToString(args);
    RunResult result{.status = -1, .out = process.Stdout(), .err = process.Stderr()};
    if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
    return result;
  }

 private:
  int tool_runs_ = 0;
};

TEST_F(ToolsTest, WithoutControllerTheToolsShowVersionHelpAndWhereToLook) {
  const RunResult version = RunTool(QAVO_USER_PROGRAM, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "1.18.0\n");
  EXPECT_EQ(version.err, "");

  const RunResult bare = RunTool(QAVO_ADMIN_PROGRAM, {});
  EXPECT_EQ(bare.status, 1);
  EXPECT_TRUE(bare.out.starts_with("Qavo Command Line Interface 1.18.0\n\nUsage:\n  " + std::string(QAVO_ADMIN_PROGRAM) +
                                   " [flags]\n"))
      << bare.out;

  const RunResult help = RunTool(QAVO_ADMIN_PROGRAM, {"list", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("List existing entities on the QAVO Controller.\n")) << help.out;

  for (const char* tool : {QAVO_ADMIN_PROGRAM, QAVO_USER_PROGRAM}) {
    const RunResult list = RunTool(tool, {"list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err,
              "server not running: qavo-server.sock not found and no --api-host option specified\n"
              "   Start qavo-server locally or specify a controller to connect to\n"
              "   (Note: Use --api-host/-H option or provide a configuration file)\n");
  }
}

TEST_F(ToolsTest, TheToolsFindTheControllerInTheWorkingFolder) {
  InitStorage();
  const auto server = StartServer({"--listen", "127.0.0.1:0"});
  ASSERT_NE(server, nullptr);
  const std::filesystem::path socket = work() / "qavo-server.sock";

  const RunResult version = RunTool(QAVO_ADMIN_PROGRAM, {"--server-version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "version: 1.18.0\nhost: unix://" + socket.string() + "\n");

  const RunResult list = RunTool(QAVO_USER_PROGRAM, {"list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err, "list: failed: Specify an entity to list. Use \"--help\" to list available commands.\n");

  EXPECT_EQ(Stop(*server), 0);
}

}  // namespace
}  // namespace qavo::test
