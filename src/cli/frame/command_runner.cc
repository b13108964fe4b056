/*
 * Takes one command line from raw words to the finished action: select the command, parse its
 * options, answer a request for help, check the arguments, then run pre-run, action and post-run.
 * Each step relies on the one before, and the first failure ends the run. An empty optional means
 * that the run finished without a pre-run choosing an exit status.
 */
#include "cli/frame/command_runner.h"

#include <ostream>
#include <vector>

#include "base/text/quote.h"
#include "cli/frame/argument_checks.h"
#include "cli/frame/command_finder.h"
#include "cli/frame/option_parser.h"
#include "cli/help/help_text.h"

namespace qavo::cli {

namespace {

// Silencing stops only the printing; the error is returned either way. The flag is read from the
// selected command itself, not from those above it.
std::unexpected<Error> Report(const Command& command, const Error& err) {
  if (!command.silenced()) command.Err() << "Error: " << err.message() << "\n" << UsageText(command);
  return Fail(err);
}

}  // namespace

Result<std::optional<int>> RunCommandLine(Command& root, std::span<const std::string> args) {
  // Must precede the search, or the word "help" would not be found in the tree.
  root.InitDefaultHelpCommand();
  FoundCommand found = FindCommand(root, args);
  Command& command = *found.command;

  std::vector<std::string> arguments = std::move(found.args);
  // With parsing disabled even "--help" stays among the arguments and reaches the action.
  if (!command.option_parsing_disabled()) {
    Result<std::vector<std::string>> parsed = ParseOptions(command, arguments);
    if (!parsed) return Report(command, parsed.error());
    arguments = std::move(*parsed);
  }
  // Comes before the argument check and the pre-run, so help needs neither valid arguments nor
  // anything the pre-run sets up.
  if (command.HelpRequested() || !command.IsRunnable()) {
    command.Out() << HelpText(command);
    return std::nullopt;
  }
  if (!command.deprecated().empty()) {
    command.Out() << "Command " << Quote(command.Name()) << " is deprecated, " << command.deprecated() << "\n";
  }
  const Result<void> checked =
      command.args_check() ? command.args_check()(command, arguments) : DefaultArgsCheck(command, arguments);
  if (!checked) return Report(command, checked.error());

  if (const Command::PreRun* pre_run = command.ApplicablePreRun()) {
    // A status of 0 also ends the run here: what counts is that the optional holds a value.
    // Neither action nor post-run follows.
    if (const std::optional<int> exit_status = (*pre_run)(command, arguments)) return exit_status;
  }
  if (const Result<void> ran = command.RunAction(arguments); !ran) return Report(command, ran.error());
  if (const Command::PostRun* post_run = command.ApplicablePostRun()) (*post_run)(command, arguments);
  return std::nullopt;
}

}  // namespace qavo::cli
