// The tools' frame as a user meets it: the root command, the pre-run with
// its exits, configuration and version check, and the group commands, run
// in-process against a controller of the client API served by the test.
#include "cli/qavo_cli.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/build_version.h"
#include "testing/cli/fake_controller_testing.h"
#include "testing/cli/tool_run_testing.h"
#include "testing/cli/tool_sandbox_testing.h"
#include "testing/process/env_var_testing.h"
#include "testing/process/file_testing.h"

namespace qavo::cli {
namespace {

using test::FakeController;
using test::FakeControllerOptions;
using test::RunAdmin;
using test::RunTool;
using test::ToolRun;

// The whole error stream of a run that finds neither a socket nor an --api-host. It is compared
// whole, so its line breaks and three-space indents count. Several tests use it as a marker:
// seeing it proves that the run got past the stage under test and went on to look for a
// controller.
constexpr std::string_view kNoServer =
    "server not running: qavo-server.sock not found and no --api-host option specified\n"
    "   Start qavo-server locally or specify a controller to connect to\n"
    "   (Note: Use --api-host/-H option or provide a configuration file)\n";

// No controller runs here. A test that wants something at the socket's path writes it there
// itself.
class QavoCliOfflineTest : public testing::Test {
 protected:
  test::ToolSandbox sandbox_;
};

TEST_F(QavoCliOfflineTest, ANewUserMeetsHelpVersionAndTheMissingServer) {
  const ToolRun bare = RunAdmin({});
  EXPECT_EQ(bare.status, 1);
  // A run without arguments prints the help but ends with status 1, while --help prints the same
  // text and ends with 0. Scripts can tell the two apart by status alone.
  EXPECT_TRUE(bare.out.starts_with("Qavo Command Line Interface " + std::string(kVersion) +
                                   "\n\nUsage:\n  qavo-admin [flags]\n"))
      << bare.out;
  EXPECT_EQ(bare.err, "");

  const ToolRun help = RunAdmin({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, bare.out);

  // Both options ask for output and an early exit. The version wins, and the missing qavo-docs.rst
  // below shows that the other option was not acted on as well.
  const ToolRun version = RunAdmin({"--version", "--gen-docs"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string(kVersion) + "\n");
  EXPECT_FALSE(std::filesystem::exists(sandbox_.work() / "qavo-docs.rst"));

  const ToolRun list = RunAdmin({"list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err, kNoServer);
}

TEST_F(QavoCliOfflineTest, CompletionScriptsNeedNoControllerNorConfiguration) {
  // The default configuration file is malformed and there is no socket, so status 0 with an empty
  // error stream shows that completion depends on neither.
  std::ofstream(sandbox_.work() / ".qavo-cli.hcl") << "this is no configuration";
  for (const char* shell : {"bash", "zsh"}) {
    const ToolRun run = RunAdmin({std::string(shell) + "-completion"});
    EXPECT_EQ(run.status, 0) << shell;
    // One side is made a std::string so that the texts are compared; two const char pointers would
    // compare addresses.
    EXPECT_TRUE(run.out.starts_with(shell == std::string("bash") ? "# bash completion for qavo-admin\n"
                                                                 : "#compdef qavo-admin\n"))
        << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(QavoCliOfflineTest, TheVersionOptionComesFromTheCommandLineOnly) {
  // If the environment could set this option, the run would print the version and end with status
  // 0. It ends at the missing server instead.
  const test::TestEnvVar version("QAVO_CLI_VERSION", "true");
  const ToolRun run = RunAdmin({"list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, kNoServer);
}

TEST_F(QavoCliOfflineTest, AFileThatIsNoSocketIsRefused) {
  // A regular file under the socket's name must give its own message with the full path, not the
  // text for a socket that is not found.
  std::ofstream(sandbox_.work() / "qavo-server.sock") << "plain file";
  const ToolRun run = RunAdmin({"-q", "list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, (sandbox_.work() / "qavo-server.sock").string() + " is not a valid unix socket\n");
}

TEST_F(QavoCliOfflineTest, HelpIsNoCommandAndTheParserSaysWhy) {
  // The parser's refusal appears twice in the error stream: first after "Error: " with the usage
  // behind it, then alone as the last line with a full stop added.
  const ToolRun run = RunAdmin({"help"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("Error: unknown command \"help\" for \"qavo-admin\"\nUsage:")) << run.err;
  EXPECT_TRUE(run.err.ends_with("\nunknown command \"help\" for \"qavo-admin\".\n")) << run.err;
}

TEST_F(QavoCliOfflineTest, AnExplicitConfigurationFileMustLoad) {
  const std::string missing = (sandbox_.work() / "none.hcl").string();
  const ToolRun run = RunAdmin({"--config", missing, "list"});
  EXPECT_EQ(run.status, 1);
  // Only the start and the end are compared, because what follows the second path is the reason
  // for the failed open, whose wording this test leaves free.
  EXPECT_TRUE(
      run.err.starts_with("qavo cli: failed: Error parsing config file " + missing + ": open " + missing + ": "))
      << run.err;
  EXPECT_TRUE(run.err.ends_with("\n\n")) << run.err;

  // A missing default file is skipped: the run goes on to look for the
  // controller.
  EXPECT_EQ(RunAdmin({"list"}).err, kNoServer);
}

TEST_F(QavoCliOfflineTest, GeneratingIntoAnExistingFileFailsButEndsWell) {
  // The content is a marker. Reading it back at the end shows that the existing file was neither
  // truncated nor replaced.
  std::ofstream(sandbox_.work() / "qavo-docs.rst") << "kept";
  const ToolRun run = RunAdmin({"--gen-docs"});
  // The failure is only reported on the error stream; the status stays 0, so a caller cannot rely
  // on it to learn that no documentation was written.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Error generating documentation:  open " + (sandbox_.work() / "qavo-docs.rst").string() +
                         ": file exists\n");
  EXPECT_EQ(test::ReadFile(sandbox_.work() / "qavo-docs.rst"), "kept");
}

// Tests keep the controller in a local variable, which is destroyed before the fixture's members,
// so the folder holding the socket outlives the server using it.
class QavoCliTest : public testing::Test {
 protected:
  // A controller of `version` on qavo-server.sock in the working directory.
  std::unique_ptr<FakeController> StartController(std::string version = std::string(kVersion)) {
    // This is the path the tool tries without --api-host, so the tests can leave that option out.
    FakeControllerOptions options = FakeControllerOptions::OnSocket((sandbox_.work() / "qavo-server.sock").string());
    options.version = std::move(version);
    auto controller = std::make_unique<FakeController>(std::move(options));
    // A fatal assertion cannot be used in a function that returns a value, so a failed start is
    // recorded and the test goes on.
    EXPECT_TRUE(controller->started());
    return controller;
  }

  test::ToolSandbox sandbox_;
};

TEST_F(QavoCliTest, CommandsWithoutEntityFailWithTheirGroupsText) {
  const auto controller = StartController();
  // The text depends on the group alone: words after it, such as "x" or "agent A", change nothing,
  // and delete reports under the name remove. With only -q the run fails with a message, whereas a
  // run with no arguments at all prints the help.
  const struct Case {
    CliType type;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {CliType::ADMIN, {"-q"}, "qavo cli: failed: No command specified. Use \"--help\" to list available commands.\n"},
      {CliType::ADMIN,
       {"list"},
       "list: failed: Specify an entity to list. Use \"--help\" to list available commands.\n"},
      {CliType::ADMIN,
       {"get"},
       "get: failed: Specify an entity to get information. Use \"--help\" to list available commands.\n"},
      {CliType::ADMIN,
       {"delete", "x"},
       "remove: failed: Specify an entity to remove. Use \"--help\" to list available commands.\n"},
      {CliType::USER,
       {"create", "agent", "A"},
       "create: failed: Specify an entity to create. Use \"--help\" to list available commands.\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.type, c.args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(QavoCliTest, UserModeHasNoAdministratorGroups) {
  const auto controller = StartController();
  // The parser refuses the unknown group before the pre-run, so the controller sees no call, not
  // even the version query.
  const ToolRun run = RunTool(CliType::USER, {"test", "cluster", "X"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("Error: unknown command \"test\" for \"qavo\"\n")) << run.err;
  EXPECT_TRUE(controller->Calls().empty());
}

TEST_F(QavoCliTest, TheUserIdComesFromOptionEnvironmentFileAndDefaultInThatOrder) {
  const auto controller = StartController();
  std::ofstream(sandbox_.work() / ".qavo-cli.hcl") << "secure = false\napi-user-id = \"from-file\"\n";
  // Gives the user id sent with the newest call. A bare list ends in failure, but its pre-run has
  // called the controller by then. Without that call back() would read from an empty list.
  const auto user_id_seen = [&](CliType type, const std::vector<std::string>& args) {
    RunTool(type, args);
    return controller->Calls().back().Metadata("user_id");
  };
  EXPECT_EQ(user_id_seen(CliType::ADMIN, {"list"}), "from-file");
  {
    // The variable is set for this block only. With the file still in place, the environment beats
    // the file, and the option beats both.
    const test::TestEnvVar env("QAVO_CLI_API_USER_ID", "from-env");
    EXPECT_EQ(user_id_seen(CliType::ADMIN, {"list"}), "from-env");
    EXPECT_EQ(user_id_seen(CliType::ADMIN, {"list", "--api-user-id", "from-option"}), "from-option");
  }
  {
    // Set but empty counts as unset.
    const test::TestEnvVar env("QAVO_CLI_API_USER_ID", "");
    EXPECT_EQ(user_id_seen(CliType::ADMIN, {"list"}), "from-file");
  }
  // With the file gone and the variable unset, the built-in default shows, and it differs by tool:
  // admin for one, tester for the other.
  std::filesystem::remove(sandbox_.work() / ".qavo-cli.hcl");
  EXPECT_EQ(user_id_seen(CliType::ADMIN, {"list"}), "admin");
  EXPECT_EQ(user_id_seen(CliType::USER, {"list"}), "tester");
  // The home folder's file comes after the working directory's.
  std::ofstream(sandbox_.home() / ".qavo-cli.yaml") << "api-user-id: from-home\n";
  EXPECT_EQ(user_id_seen(CliType::ADMIN, {"list"}), "from-home");
}

TEST_F(QavoCliTest, AnIncompatibleServerStopsTheRunUnlessIgnored) {
  const auto controller = StartController("1.19.0");
  // The administrator tool names its own side qavo-server too, so the name appears twice here; the
  // user tool further down calls itself qavo.
  const std::string incompatible =
      "versions incompatible: qavo-server(" + std::string(kVersion) + ") <-> qavo-server(1.19.0)\n";

  const ToolRun refused = RunAdmin({"list"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, incompatible);

  // The mismatch is still printed, now with a prefix, and the run continues. Status 1 comes from
  // list lacking an entity, not from the version check.
  const ToolRun ignored = RunAdmin({"list", "--ignore-server-version"});
  EXPECT_EQ(ignored.status, 1);
  EXPECT_EQ(ignored.err, "ignoring: " + incompatible +
                             "list: failed: Specify an entity to list. Use \"--help\" to list available commands.\n");

  const ToolRun user = RunTool(CliType::USER, {"list"});
  EXPECT_EQ(user.err, "versions incompatible: qavo(" + std::string(kVersion) + ") <-> qavo-server(1.19.0)\n");
}

TEST_F(QavoCliTest, TheServerVersionIsShownEvenWhenIncompatible) {
  const auto controller = StartController("2.0.1");
  const std::string host = "unix://" + (sandbox_.work() / "qavo-server.sock").string();

  // The version 2.0.1 does not match, yet the query succeeds: asking for the version is how a user
  // finds out about a mismatch.
  const ToolRun text = RunAdmin({"--server-version"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "version: 2.0.1\nhost: " + host + "\n");

  const ToolRun json = RunAdmin({"--server-version", "--showjson"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "{\n\t\"version\": \"2.0.1\",\n\t\"host\": \"" + host + "\"\n}\n");
}

TEST_F(QavoCliTest, TheTimeOutBoundsTheVersionQuery) {
  const auto controller = StartController();
  // A limit of 0 has run out before the first query can be answered. The message lacks the "list:
  // failed" prefix, which shows that the run stopped in the pre-run and never reached the command.
  const ToolRun run = RunAdmin({"list", "--timeout", "0"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "rpc error: code = DeadlineExceeded desc = context deadline exceeded\n");
}

TEST_F(QavoCliTest, AControllerWithoutVersionServiceIsTooOld) {
  // The options are filled in here because StartController offers only the version. With the
  // version service missing, the user gets a plain statement instead of an RPC error.
  FakeControllerOptions options = FakeControllerOptions::OnSocket((sandbox_.work() / "qavo-server.sock").string());
  options.serves_version = false;
  const FakeController controller(std::move(options));
  const ToolRun run = RunAdmin({"list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "unsupported server version: 1.1.x or lower\n");
}

}  // namespace
}  // namespace qavo::cli
