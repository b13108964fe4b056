// The command model and its runner on a small tree of their own: selection
// of commands among options, option forms, persistent options, argument
// checks, help, hooks, and what is printed when a run fails.
#include "cli/frame/command_runner.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/frame/argument_checks.h"
#include "cli/help/help_text.h"

namespace qavo::cli {
namespace {

// A tool with one group ("list", alias "ls") holding a leaf ("agent") and
// a hidden command, recording which action ran with which arguments.
struct TestTree {
  // The actions capture `this` and the options hold pointers to the members below, so a TestTree
  // has to stay where it was built.
  TestTree() : root_(std::make_unique<Command>("tool")) {
    root_->SetStreams(out_, err_);
    root_->SetShort("A tool").SetAction([this](Command&, Command::Args args) { return Record("root", args); });
    root_->PersistentOptions().AddBool("quiet", 'q', &quiet_, "Be quiet");
    // Hidden, so the expected "Global Flags" listing in the help test leaves it out, although its
    // default of 30 is not zero and would otherwise be shown.
    root_->PersistentOptions().AddInt("timeout", '\0', &timeout_, "Time-out").Hide();
    root_->PersistentOptions().AddText("host", 'H', &host_, "The host");

    group_ = &root_->AddCommand(std::make_unique<Command>("list"));
    group_->SetShort("List things").SetAliases({"ls"}).SetAction([this](Command&, Command::Args args) {
      return Record("list", args);
    });
    leaf_ = &group_->AddCommand(std::make_unique<Command>("agent AGENT_NAME"));
    // The limit of two is checked before the action, so a line with three arguments fails without
    // reaching Record.
    leaf_->SetShort("List agents").SetArgsCheck(MaximumArgs(2)).SetAction([this](Command&, Command::Args args) {
      return Record("list agent", args);
    });
    leaf_->Options().AddTextList("names", 'n', &names_, "Names");
    leaf_->Options().AddInt("count", 'c', &count_, "How many");
    group_->AddCommand(std::make_unique<Command>("secret")).Hide().SetAction([this](Command&, Command::Args args) {
      return Record("list secret", args);
    });
  }

  // Copies the arguments so that a test can look at them after the run. An empty ran_ means that
  // no action has run.
  Result<void> Record(std::string name, Command::Args args) {
    ran_ = std::move(name);
    args_.assign(args.begin(), args.end());
    return {};
  }

  Result<std::optional<int>> Run(std::vector<std::string> args) { return RunCommandLine(*root_, args); }

  // The streams are declared before root_, so they exist when the constructor hands them to the
  // tree and are destroyed after it.
  std::ostringstream out_;
  std::ostringstream err_;
  std::unique_ptr<Command> root_;
  // These two point into the tree that root_ owns and are valid only while it lives.
  Command* group_;
  Command* leaf_;
  bool quiet_ = false;
  int timeout_ = 30;
  std::string host_;
  // Member initialisers run before the constructor's body, so AddTextList finds this content and
  // takes "[default]" as the option's default text.
  std::vector<std::string> names_{"default"};
  int count_ = 0;
  std::string ran_;
  std::vector<std::string> args_;
};

TEST(CommandRunnerTest, OptionsMayStandAnywhereAroundTheCommandWords) {
  // Each line must select "list agent" whatever stands around the words. In "-H list list agent"
  // the first "list" is the value of -H and the second is the command. "-qc7" groups the switch -q
  // with -c and its joined value 7, ahead of the command that declares -c. "-1" is taken as the
  // value of --count despite its dash, "-q" after "--" stays an argument, and of three --quiet the
  // last one, "0", wins.
  const struct Case {
    std::vector<std::string> line;
    std::vector<std::string> args;
    bool quiet;
    std::string host;
    int count;
  } cases[] = {
      {{"list", "agent", "a1"}, {"a1"}, false, "", 0},
      {{"-q", "list", "agent", "a1"}, {"a1"}, true, "", 0},
      {{"-H", "list", "list", "agent"}, {}, false, "list", 0},
      {{"list", "--host=h1", "agent", "a1", "-c", "3"}, {"a1"}, false, "h1", 3},
      {{"ls", "-qc7", "agent", "a1", "a2"}, {"a1", "a2"}, true, "", 7},
      {{"list", "agent", "-Hh2", "--count", "-1"}, {}, false, "h2", -1},
      {{"list", "agent", "--", "-q", "x"}, {"-q", "x"}, false, "", 0},
      {{"list", "agent", "--quiet=false", "--quiet", "--quiet=0"}, {}, false, "", 0},
  };
  for (const Case& c : cases) {
    // Options keep their values and their changed mark between runs, so each case needs a tree of
    // its own.
    TestTree fresh;
    const auto ran = fresh.Run(c.line);
    ASSERT_TRUE(ran) << c.line.front() << ": " << ran.error().message();
    EXPECT_EQ(fresh.ran_, "list agent") << testing::PrintToString(c.line);
    EXPECT_EQ(fresh.args_, c.args) << testing::PrintToString(c.line);
    EXPECT_EQ(fresh.quiet_, c.quiet) << testing::PrintToString(c.line);
    EXPECT_EQ(fresh.host_, c.host) << testing::PrintToString(c.line);
    EXPECT_EQ(fresh.count_, c.count) << testing::PrintToString(c.line);
  }
}

TEST(CommandRunnerTest, OptionsTrackWhetherTheCommandLineGaveThem) {
  TestTree t;
  ASSERT_TRUE(t.Run({"list", "agent", "--names", "a, b", "-n", "c"}));
  // The first occurrence, "a, b", replaces {"default"} and loses the blank; the second one appends
  // "c".
  EXPECT_EQ(t.names_, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(t.leaf_->FindOption("names")->changed());
  // An option that the line does not give stays unmarked, whether it belongs to the command itself
  // or is inherited from the root.
  EXPECT_FALSE(t.leaf_->FindOption("count")->changed());
  EXPECT_FALSE(t.root_->PersistentOptions().Find("quiet")->changed());
}

// "user" is no child of "list", so the selection stops at the group and hands it both words. The
// root differs: an unknown word there is an error, as the "bogus" case below shows.
TEST(CommandRunnerTest, AWordThatNamesNoSubcommandReachesTheGroupWithTheWords) {
  TestTree t;
  ASSERT_TRUE(t.Run({"list", "user", "u1"}));
  EXPECT_EQ(t.ran_, "list");
  EXPECT_EQ(t.args_, (std::vector<std::string>{"user", "u1"}));
}

TEST(CommandRunnerTest, AHiddenCommandRunsButIsNotListed) {
  TestTree t;
  ASSERT_TRUE(t.Run({"list", "secret"}));
  EXPECT_EQ(t.ran_, "list secret");
  EXPECT_EQ(UsageText(*t.group_).find("secret"), std::string::npos) << UsageText(*t.group_);
  // Finding "agent" proves that the subcommands are listed at all, so that the absence of "secret"
  // means something.
  EXPECT_NE(UsageText(*t.group_).find("agent"), std::string::npos);
}

// The usage printed belongs to the command that was selected: the root for "bogus", the leaf once
// "list agent" has been found.
TEST(CommandRunnerTest, FailuresOfTheLineArePrintedWithTheUsageAndReturned) {
  const struct Case {
    std::vector<std::string> line;
    std::string error;
    std::string usage_line;
  } cases[] = {
      {{"bogus"}, "unknown command \"bogus\" for \"tool\"", "  tool [flags]"},
      {{"list", "agent", "--bogus"},
       "The following argument was not expected: --bogus",
       "  tool list agent AGENT_NAME [flags]"},
      {{"list", "agent", "--count", "many"},
       "invalid argument \"many\" for \"--count\" flag: invalid integer \"many\"",
       "  tool list agent AGENT_NAME [flags]"},
      {{"list", "agent", "--quiet=maybe"},
       "invalid argument \"maybe\" for \"--quiet\" flag: invalid boolean \"maybe\"",
       "  tool list agent AGENT_NAME [flags]"},
      {{"list", "agent", "a", "b", "c"},
       "accepts at most 2 arg(s), received 3",
       "  tool list agent AGENT_NAME [flags]"},
  };
  for (const Case& c : cases) {
    TestTree fresh;
    const auto ran = fresh.Run(c.line);
    ASSERT_FALSE(ran) << testing::PrintToString(c.line);
    EXPECT_EQ(ran.error().message(), c.error);
    // Compares only the start of the output, so that the rest of the usage text may change without
    // breaking this test.
    EXPECT_TRUE(fresh.err_.str().starts_with("Error: " + c.error + "\nUsage:\n" + c.usage_line + "\n"))
        << fresh.err_.str();
    // The selection, the options and the argument check all come before the action, so nothing may
    // have been recorded.
    EXPECT_EQ(fresh.ran_, "");
  }
}

// The help option wins over the hooks and the action, both after the command words and before
// them, and the run still counts as ended normally.
TEST(CommandRunnerTest, HelpIsPrintedInsteadOfRunning) {
  TestTree t;
  bool pre_ran = false;
  t.root_->SetPersistentPreRun([&](Command&, Command::Args) -> std::optional<int> {
    pre_ran = true;
    return std::nullopt;
  });
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"list", "agent", "--help"}, std::vector<std::string>{"-h", "list", "agent", "x"}}) {
    // Empties the stream, since the help of the previous line would otherwise stand before this
    // one.
    t.out_.str("");
    const auto ran = t.Run(line);
    ASSERT_TRUE(ran);
    EXPECT_EQ(*ran, std::nullopt);
    EXPECT_EQ(t.out_.str(), HelpText(*t.leaf_));
  }
  EXPECT_FALSE(pre_ran);
  EXPECT_EQ(t.ran_, "");
  EXPECT_EQ(t.err_.str(), "");
}

// The listing is ordered by name, not by declaration: "names" was declared before "count". The
// zero default of --count is left out, while the list shows "[default]". --quiet shows no type
// because the type name of a BoolValue is empty.
TEST(CommandRunnerTest, HelpDescribesUsageOptionsAndInheritedOptions) {
  TestTree t;
  EXPECT_EQ(HelpText(*t.leaf_),
            "List agents\n"
            "\n"
            "Usage:\n"
            "  tool list agent AGENT_NAME [flags]\n"
            "\n"
            "Flags:\n"
            "  -c, --count int       How many\n"
            "  -h, --help            help for agent\n"
            "  -n, --names strings   Names (default [default])\n"
            "\n"
            "Global Flags:\n"
            "  -H, --host string   The host\n"
            "  -q, --quiet         Be quiet\n");
  const std::string group_help = HelpText(*t.group_);
  // The alias line starts with the command's own name.
  EXPECT_NE(group_help.find("Aliases:\n  list, ls\n"), std::string::npos) << group_help;
  EXPECT_NE(group_help.find("Available Commands:\n  agent   List agents\n"), std::string::npos) << group_help;
  EXPECT_NE(group_help.find("Use \"tool list [command] --help\" for more information about a command."),
            std::string::npos);
}

// Without an action the run succeeds and prints the same text that --help would give.
TEST(CommandRunnerTest, ACommandWithoutActionPrintsItsHelp) {
  TestTree t;
  Command& topic = t.root_->AddCommand(std::make_unique<Command>("topic"));
  topic.SetShort("About things");
  ASSERT_TRUE(t.Run({"topic"}));
  EXPECT_EQ(t.out_.str(), HelpText(topic));
}

// Only the pre-run closest to the selected command is called, and a status from it skips both the
// action and the post-run.
TEST(CommandRunnerTest, TheNearestPreRunDecidesAndMayEndTheRun) {
  TestTree t;
  std::vector<std::string> hooks;
  t.root_->SetPersistentPreRun([&](Command& command, Command::Args) -> std::optional<int> {
    // The hook receives the selected command, not the one it was set on.
    hooks.push_back("root pre-run for " + command.CommandPath());
    return std::nullopt;
  });
  t.root_->SetPersistentPostRun([&](Command&, Command::Args) { hooks.push_back("root post-run"); });
  t.group_->SetPersistentPreRun([&](Command&, Command::Args) -> std::optional<int> {
    hooks.push_back("list pre-run");
    return 7;
  });

  // A line of options alone selects the root, whose own hooks then surround its action.
  ASSERT_TRUE(t.Run({"-q"}));
  EXPECT_EQ(t.ran_, "root");
  const auto ended = t.Run({"list", "agent"});
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, 7);
  // The second run adds just "list pre-run": the group's hook hides the root's, and its status 7
  // keeps "root post-run" from appearing again.
  EXPECT_EQ(hooks, (std::vector<std::string>{"root pre-run for tool", "root post-run", "list pre-run"}));
  EXPECT_EQ(t.ran_, "root");
}

TEST(CommandRunnerTest, ASilencedCommandReturnsItsFailureUnprinted) {
  TestTree t;
  t.leaf_->SetAction([](Command&, Command::Args) -> Result<void> { return Fail(Error("it broke")); });
  // Silencing in the pre-run comes after the line has been checked and before the action, so it
  // affects the action's failure but not a mistake in the line. PreRun ends the same way.
  t.root_->SetPersistentPreRun([](Command& command, Command::Args) -> std::optional<int> {
    command.SilenceErrorsAndUsage();
    return std::nullopt;
  });
  const auto ran = t.Run({"list", "agent"});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "it broke");
  EXPECT_EQ(t.err_.str(), "");
}

// Deprecated things still work. The command's notice goes to the normal output and the option's,
// written by ParseOptions, to the error stream; both disappear from the listings.
TEST(CommandRunnerTest, DeprecatedCommandsAndOptionsSaySo) {
  TestTree t;
  t.leaf_->Deprecate("use \"list agents\" instead");
  t.leaf_->FindOption("count")->Deprecate("it counts nothing");
  ASSERT_TRUE(t.Run({"list", "agent", "--count", "2"}));
  EXPECT_EQ(t.out_.str(), "Command \"agent\" is deprecated, use \"list agents\" instead\n");
  EXPECT_EQ(t.err_.str(), "Flag --count has been deprecated, it counts nothing\n");
  EXPECT_FALSE(t.leaf_->IsAvailable());
  EXPECT_EQ(OptionUsages(t.leaf_->AcceptedOptions()).find("--count"), std::string::npos);
}

// The tree declares no "help" of its own, yet the word is accepted and the words after it select
// the command to describe.
TEST(CommandRunnerTest, ATreeWithoutHelpCommandGainsOne) {
  TestTree t;
  ASSERT_TRUE(t.Run({"help", "list", "agent"}));
  EXPECT_EQ(t.out_.str(), HelpText(*t.leaf_));
  t.out_.str("");
  // An unknown topic is reported on the normal output together with a usage text, and the run
  // still succeeds.
  ASSERT_TRUE(t.Run({"help", "list", "nothing"}));
  EXPECT_TRUE(t.out_.str().starts_with("Unknown help topic nothing\nUsage:")) << t.out_.str();
}

TEST(CommandRunnerTest, AReplacedHelpCommandIsNotAdded) {
  TestTree t;
  t.root_->SetHelpCommand(std::make_unique<Command>("no-help"));
  // Relies on the replacement being the last child of the root.
  t.root_->Commands().back()->Hide();
  const auto ran = t.Run({"help"});
  ASSERT_FALSE(ran);
  // With the replacement in place "help" is a word like any other, so it fails in the same way as
  // "bogus" does.
  EXPECT_EQ(ran.error().message(), "unknown command \"help\" for \"tool\"");
}

}  // namespace
}  // namespace qavo::cli
