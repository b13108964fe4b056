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
#include "tool_process_testing.h"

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
    return RunToolProcess(tool, args, work(), home(),
                          work().parent_path() / "out" / ("tool-" + std::to_string(++tool_runs_)));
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
  EXPECT_TRUE(bare.out.starts_with("Qavo Command Line Interface 1.18.0\n\nUsage:\n  " +
                                   std::string(QAVO_ADMIN_PROGRAM) + " [flags]\n"))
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

// gRPC itself refuses a method that a listener does not serve, without a
// text: the tool says where the call went, so that the user can look there.
TEST_F(ToolsTest, AnAdministratorsCommandOnTheUserOnlyListenerSaysWhereItWent) {
  InitStorage();
  const auto server = StartServer({"--listen", "127.0.0.1:0", "--listen-user", "127.0.0.1:0"});
  ASSERT_NE(server, nullptr);
  const std::optional<int> user_port = BoundPort(*server, "User");
  ASSERT_TRUE(user_port.has_value());
  const std::string port = std::to_string(*user_port);

  const RunResult list = RunTool(QAVO_ADMIN_PROGRAM, {"list", "agents", "-H", "127.0.0.1", "-P", port});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err, "list agents: failed: the method is not served at 127.0.0.1:" + port + ".\n");
  EXPECT_EQ(Stop(*server), 0);
}

// Output that cannot be written fails the run, with the reason on standard
// error: a full disk must not swallow a new user's only copy of its key.
TEST_F(ToolsTest, OutputThatCannotBeWrittenFailsTheRun) {
  InitStorage();
  const auto server = StartServer({"--listen", "127.0.0.1:0"});
  ASSERT_NE(server, nullptr);
  struct Case {
    std::string tool;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {QAVO_USER_PROGRAM, {"--version"}},
      {QAVO_ADMIN_PROGRAM, {"list", "qcu"}},
      {QAVO_ADMIN_PROGRAM, {"create", "user", "bob", "--dont-write-user-config-file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> line = {"-c", "exec \"$0\" \"$@\" >/dev/full", c.tool};
    line.insert(line.end(), c.args.begin(), c.args.end());
    const RunResult run = RunTool("/bin/sh", line);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "write /dev/stdout: no space left on device\n");
  }
  EXPECT_EQ(Stop(*server), 0);
}

// Creating a user shows its access key once and writes its tool file; a
// second creation of the same name never overwrites the file a first one
// left, even after the user was removed.
TEST_F(ToolsTest, AUsersFileIsWrittenOnceAndNeverOverwritten) {
  InitStorage();
  const auto server = StartServer({"--listen", "127.0.0.1:0"});
  ASSERT_NE(server, nullptr);
  const std::filesystem::path file = work() / "alice.qavo-cli.hcl";
  const auto key_of = [](const std::string& out) {
    const std::string head = "create user (alice): success. Access key is \"";
    if (!out.starts_with(head)) return std::string();
    return out.substr(head.size(), out.find('"', head.size()) - head.size());
  };

  const RunResult created = RunTool(QAVO_ADMIN_PROGRAM, {"create", "user", "alice"});
  EXPECT_EQ(created.status, 0) << created.err;
  const std::string key = key_of(created.out);
  ASSERT_GE(key.size(), 10u) << created.out;
  EXPECT_EQ(created.out, "create user (alice): success. Access key is \"" + key +
                             "\".\nqavo configuration file for the user \"alice\" written: alice.qavo-cli.hcl\n"
                             "Use 'qavo --config alice.qavo-cli.hcl' to switch to the user context.\n");
  const std::string content =
      "# generated by qavo-cli\n\nsecure = false\napi-user-id = \"alice\"\napi-access-key = \"" + key + "\"\n";
  EXPECT_EQ(ReadFile(file), content);
  EXPECT_EQ(Mode(file), 0600u);

  const RunResult listed = RunTool(QAVO_ADMIN_PROGRAM, {"list", "users"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("\n alice "), std::string::npos) << listed.out;

  const RunResult removed = RunTool(QAVO_ADMIN_PROGRAM, {"remove", "user", "alice"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "remove user (alice): success.\n");
  EXPECT_EQ(ReadFile(file), content);

  const RunResult again = RunTool(QAVO_ADMIN_PROGRAM, {"create", "user", "alice"});
  EXPECT_EQ(again.status, 1);
  const std::string new_key = key_of(again.out);
  EXPECT_GE(new_key.size(), 10u) << again.out;
  EXPECT_NE(new_key, key);
  EXPECT_EQ(again.out, "create user (alice): success. Access key is \"" + new_key + "\".\n");
  EXPECT_EQ(again.err, "create user (alice): failed: open alice.qavo-cli.hcl: file exists.\n");
  EXPECT_EQ(ReadFile(file), content);
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_NE(RunTool(QAVO_ADMIN_PROGRAM, {"list", "users"}).out.find("\n alice "), std::string::npos);

  EXPECT_EQ(Stop(*server), 0);
}

}  // namespace
}  // namespace qavo::test
