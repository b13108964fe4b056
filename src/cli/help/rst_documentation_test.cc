// The reStructuredText documentation of the tools: anchors, titles and
// sections per mode, and a document that docutils accepts without warning.
#include "cli/help/rst_documentation.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/build_version.h"
#include "cli/qavo_cli.h"
#include "testing/cli/cli_test_commands_testing.h"
#include "testing/cli/tool_sandbox_testing.h"
#include "testing/process/command_testing.h"
#include "testing/process/file_testing.h"

namespace qavo::cli {
namespace {

// Runs the whole tool with --gen-docs and hands back the file it wrote, so the tests see the
// document as a user would get it. Each file is named after the program and lies in the sandbox's
// work directory, where the docutils check finds it by the same name.
class RstDocumentationTest : public testing::Test {
 protected:
  // The document that `args` (with --gen-docs) generate with the tool of
  // `type`, named `program`.
  std::string Generate(CliType type, const std::string& program, std::vector<std::string> args,
                       bool with_test_commands = false) {
    std::ostringstream out;
    std::ostringstream err;
    const auto cli = NewQavoCli(type, std::string(kVersion), program, out, err);
    test::TestCommandOptions options;
    if (with_test_commands) test::AddTestCommands(*cli, options);
    // Generation refuses an existing file, so two calls within one test need different program
    // names.
    const std::string file = (sandbox_.work() / (program + ".rst")).string();
    // The options are appended to the caller's words, so {"get"} becomes a run of the get command
    // that generates documentation.
    args.insert(args.end(), {"--gen-docs", "--docs-rst-file", file});
    EXPECT_EQ(cli->Execute(args), 0);
    // The whole output is compared, so anything printed besides this one line fails the test.
    EXPECT_EQ(out.str(), "reStructuredText documentation generated:  " + file + "\n");
    EXPECT_EQ(err.str(), "");
    return test::ReadFile(file);
  }

  // Whether docutils reads `document` without a warning.
  static void ExpectDocutilsAccepts(const std::string& document) {
    // With --halt=warning docutils ends with a non-zero status at the first warning, which makes
    // the status check below sufficient. The converted document itself is not needed and goes to
    // /dev/null.
    const test::CommandResult run = test::RunCommand("/usr/bin/docutils --halt=warning " + document + " /dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
  }

  test::ToolSandbox sandbox_;
};

TEST_F(RstDocumentationTest, EachModeDocumentsItsOwnCommands) {
  const std::string admin = Generate(CliType::ADMIN, "qavo-admin", {});
  const std::string user = Generate(CliType::USER, "qavo", {});
  ExpectDocutilsAccepts((sandbox_.work() / "qavo-admin.rst").string());
  ExpectDocutilsAccepts((sandbox_.work() / "qavo.rst").string());

  // The row of dashes is fixed, while the title's length is that of "Qavo CLI ", the version and
  // four backquotes. A version text of another length therefore needs another row here.
  EXPECT_TRUE(admin.starts_with(".. _qavo-admin:\n\n``Qavo CLI " + std::string(kVersion) +
                                "``\n-------------------\n\n.. code-block:: console\n\n  $ qavo-admin [flags]\n\n\n"
                                "Qavo Command Line Interface " +
                                std::string(kVersion) + "\n\n*Supported Flags:*\n\n.. code-block:: text\n\n"))
      << admin;
  EXPECT_NE(admin.find(".. _qavo-admin_list:\n\n``List entities``\n-----------------\n"), std::string::npos);
  EXPECT_NE(admin.find(".. _qavo-admin_bash-completion:\n"), std::string::npos);
  // These groups belong to the administrator's tool only, so each is looked for in both documents,
  // under the anchor prefix of the respective program.
  for (const char* group : {"test", "discover", "rename"}) {
    EXPECT_NE(admin.find(std::string(".. _qavo-admin_") + group + ":\n"), std::string::npos) << group;
    EXPECT_EQ(user.find(std::string(".. _qavo_") + group + ":\n"), std::string::npos) << group;
  }
  // Neither document may name these: the option listing drops hidden and deprecated options, and
  // the walk over the tree skips commands that are not available.
  for (const std::string& document : {admin, user}) {
    EXPECT_EQ(document.find("no-help"), std::string::npos);
    EXPECT_EQ(document.find("__complete"), std::string::npos);
    EXPECT_EQ(document.find("--gen-docs"), std::string::npos);
  }
  // Sections follow the commands' names; the root's section comes first.
  EXPECT_LT(admin.find(".. _qavo-admin_change:"), admin.find(".. _qavo-admin_create:"));
  EXPECT_LT(user.find(".. _qavo_bash-completion:"), user.find(".. _qavo_zsh-completion:"));
}

TEST_F(RstDocumentationTest, GroupsGainAHelpSubcommandAndSubtreesStandAlone) {
  // The test commands are added here because the checks below need groups with subcommands, such
  // as get with agent.
  const std::string whole = Generate(CliType::ADMIN, "qavo-admin", {}, true);
  ExpectDocutilsAccepts((sandbox_.work() / "qavo-admin.rst").string());
  // The title "Help about any command" has 22 characters, and its four backquotes bring the
  // underline to 26 dashes.
  EXPECT_NE(whole.find(".. _qavo-admin_get_help:\n\n``Help about any command``\n--------------------------\n"),
            std::string::npos)
      << whole;
  EXPECT_NE(whole.find(".. _qavo-admin_get_agent:\n"), std::string::npos);
  // The blanks before the help text depend on the longest option name listed for the command, so a
  // longer option added there shifts this line.
  EXPECT_NE(whole.find("  -t, --topology string             Specify the QCU-Link topology (default \"mesh\")\n"),
            std::string::npos)
      << whole;
  // A command without subcommands gains none.
  EXPECT_NE(whole.find(".. _qavo-admin_test_help:"), std::string::npos);
  EXPECT_EQ(whole.find(".. _qavo-admin_test_cluster_help:"), std::string::npos);

  // Naming a command before --gen-docs documents its subtree alone. The different program name
  // avoids the file written above and shows up in the anchors.
  const std::string get = Generate(CliType::ADMIN, "get-only", {"get"}, true);
  ExpectDocutilsAccepts((sandbox_.work() / "get-only.rst").string());
  EXPECT_TRUE(get.starts_with(".. _get-only_get:\n\n``Get info about an entity``\n")) << get;
  EXPECT_NE(get.find(".. _get-only_get_agent:"), std::string::npos);
  // A sibling of get must not appear, which shows that the walk started at get and not at the
  // root.
  EXPECT_EQ(get.find(".. _get-only_list:"), std::string::npos);
}

TEST_F(RstDocumentationTest, AnExistingFileIsLeftAsItIs) {
  const std::string file = (sandbox_.work() / "qavo-admin.rst").string();
  // The file is put in place beforehand, under the path later passed to --docs-rst-file.
  test::WriteFile(file, "precious");
  std::ostringstream out;
  std::ostringstream err;
  const auto cli = NewQavoCli(CliType::ADMIN, std::string(kVersion), "qavo-admin", out, err);
  // The run ends with status 0 although no documentation was written; the failure shows in the
  // error stream and in the missing success line.
  EXPECT_EQ(cli->Execute(std::vector<std::string>{"--gen-docs", "--docs-rst-file", file}), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "Error generating documentation:  open " + file + ": file exists\n");
  // The old content must survive, so the refusal has to come before the file is truncated.
  EXPECT_EQ(test::ReadFile(file), "precious");
}

}  // namespace
}  // namespace qavo::cli
