// Command is one node of a tool's command tree: a word (with aliases) that
// selects it below its parent, its descriptions, its options, and what runs
// when it is selected.
//
// Options are local to the command or persistent: a persistent option is
// accepted by the command and by every command below it. Every command has
// its own help switch (--help, -h). A command without an action only prints
// its help. The persistent pre-run and post-run of a command apply to its
// subtree, the nearest one up the tree winning; a pre-run may end the run
// at once with an exit status.
//
// A hidden command works but is left out of help listings, completion and
// documentation; a deprecated one prints its deprecation text when run.
//
// Thread-safety: a tree is built and run by one thread.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "cli/completion/completion_provider.h"
#include "cli/frame/option_set.h"

namespace qavo::cli {

class Command {
 public:
  using Args = std::span<const std::string>;
  // What the command does; an error fails the run.
  using Action = std::function<Result<void>(Command& command, Args args)>;
  // Runs before the action; an exit status ends the run at once with it.
  using PreRun = std::function<std::optional<int>(Command& command, Args args)>;
  // Runs after an action that succeeded.
  using PostRun = std::function<void(Command& command, Args args)>;
  // Checks the arguments before anything runs.
  using ArgsCheck = std::function<Result<void>(const Command& command, Args args)>;

  // `use` is the command's word followed by a sketch of its arguments, as
  // usage lines show it ("agent AGENT_NAME").
  explicit Command(std::string use);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  Command& SetShort(std::string text);
  Command& SetLong(std::string text);
  Command& SetExample(std::string text);
  Command& SetAliases(std::vector<std::string> aliases);
  Command& Hide();
  Command& Deprecate(std::string message);
  Command& SetAction(Action action);
  Command& SetArgsCheck(ArgsCheck check);
  Command& SetPersistentPreRun(PreRun pre_run);
  Command& SetPersistentPostRun(PostRun post_run);
  // The candidates for the command's arguments.
  Command& SetArgumentCompletion(CompletionProvider provider);
  // Hands every word after the command to the action unparsed.
  Command& DisableOptionParsing();

  // Adds `child` below this command and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  // Replaces the help command that a command with subcommands would gain.
  void SetHelpCommand(std::unique_ptr<Command> help);
  // Gives the command the default help command, which shows the help of the
  // subcommand its words name, when it has subcommands and no help command
  // of its own. The runner does this for the root.
  void InitDefaultHelpCommand();

  // The streams of the tree, set on its root; standard output and standard
  // error by default.
  void SetStreams(std::ostream& out, std::ostream& err);
  std::ostream& Out() const;
  std::ostream& Err() const;

  const std::string& use() const { return use_; }
  // The first word of `use`.
  std::string_view Name() const;
  const std::vector<std::string>& aliases() const { return aliases_; }
  const std::string& short_description() const { return short_; }
  const std::string& long_description() const { return long_; }
  const std::string& example() const { return example_; }
  bool hidden() const { return hidden_; }
  const std::string& deprecated() const { return deprecated_; }
  const ArgsCheck& args_check() const { return args_check_; }
  const CompletionProvider& argument_completion() const { return argument_completion_; }
  bool option_parsing_disabled() const { return option_parsing_disabled_; }

  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  // The names from the root down to this command, separated by blanks.
  std::string CommandPath() const;
  // The path of the parent followed by `use`, and " [flags]" when the
  // command takes options.
  std::string UseLine() const;

  bool IsRunnable() const { return static_cast<bool>(action_); }
  // Not hidden, not deprecated, and runnable or with such a subcommand.
  bool IsAvailable() const;
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands() const;
  // The subcommand named or aliased `word`, or null.
  Command* FindChild(std::string_view word) const;

  OptionSet& Options() { return local_options_; }
  const OptionSet& Options() const { return local_options_; }
  OptionSet& PersistentOptions() { return persistent_options_; }
  const OptionSet& PersistentOptions() const { return persistent_options_; }
  // The persistent options of the commands above this one, nearest first.
  std::vector<Option*> InheritedOptions() const;
  // The options this command accepts: its own, then the inherited ones.
  std::vector<Option*> AcceptedOptions() const;
  // The accepted option of that long name or short form, or null.
  Option* FindOption(std::string_view name) const;
  Option* FindShorthand(char shorthand) const;
  bool HelpRequested() const { return help_requested_; }

  // Stops the runner from printing the command's errors and usage; the
  // caller reports failures itself.
  void SilenceErrorsAndUsage() { silenced_ = true; }
  bool silenced() const { return silenced_; }

  // The steps of a run, used by the runner.
  Result<void> RunAction(Args args) { return action_(*this, args); }
  // The persistent pre-run or post-run that applies here, or null.
  const PreRun* ApplicablePreRun() const;
  const PostRun* ApplicablePostRun() const;

 private:
  std::string use_;
  std::vector<std::string> aliases_;
  std::string short_;
  std::string long_;
  std::string example_;
  bool hidden_ = false;
  std::string deprecated_;
  Action action_;
  ArgsCheck args_check_;
  PreRun persistent_pre_run_;
  PostRun persistent_post_run_;
  CompletionProvider argument_completion_;
  bool option_parsing_disabled_ = false;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  // Whether the help command has been settled (set or added).
  bool help_command_set_ = false;

  OptionSet local_options_;
  OptionSet persistent_options_;
  bool help_requested_ = false;
  bool silenced_ = false;

  // Null below the root, which always has both.
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

}  // namespace qavo::cli
